"""An HTTP answer without end, for testing the clients' caps on a body.

Shared by the test servers in this folder (each is run as a script, so this
folder is on its import path)."""
import time


def send_endless(handler, content_type, head, fill, seconds):
    """Answers 200 with head and then fill bytes, 64 KiB at a time, until the
    client goes or seconds pass; the connection then closes."""
    handler.close_connection = True
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Connection", "close")
    handler.end_headers()
    chunk = fill * 65536
    deadline = time.monotonic() + seconds
    try:
        handler.wfile.write(head)
        while time.monotonic() < deadline:
            handler.wfile.write(chunk)
    except (BrokenPipeError, ConnectionResetError):
        pass
