#!/usr/bin/env python3
"""Loopback HLS origin for the playback tests.

Serves the files of a directory (made by tools/make_hls_stream.sh) over
HTTP/1.0, answers HEAD, and appends "METHOD TARGET" for every request to a
log file, so a test sees what its clients fetched. Prints its port on the
first line of standard output.

usage: hls_origin.py ROOT_DIR REQUEST_LOG [--port N]
"""
import argparse
import functools
import http.server


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".m3u8": "application/vnd.apple.mpegurl",
        ".ts": "video/MP2T",
        ".mp4": "video/mp4",
        ".bin": "application/octet-stream",
    }

    def __init__(self, *args, request_log, **kwargs):
        self.request_log = request_log
        super().__init__(*args, **kwargs)

    def log_message(self, format, *args):
        pass

    def log_request_target(self):
        with open(self.request_log, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")

    def do_GET(self):
        self.log_request_target()
        try:
            super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_HEAD(self):
        self.log_request_target()
        super().do_HEAD()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("request_log")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    handler = functools.partial(Handler, directory=args.root, request_log=args.request_log)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
