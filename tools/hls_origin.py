#!/usr/bin/env python3
"""Loopback HLS origin for the playback tests.

Serves the files of a directory (made by tools/make_hls_stream.sh) over
HTTP/1.0, answers HEAD and single byte ranges ("Range: bytes=N-" or
"bytes=N-M", answered 206), and appends "METHOD TARGET" for every request to
a log file, so a test sees what its clients fetched. Prints its port on the
first line of standard output.

Control requests (not logged) spoil answers for the download tests:
  /__fail?path=/k/seg1.ts&count=N   the next N GETs of that path answer 500
                                    (count -1: every one)
  /__delay?secs=S                   every later GET waits S seconds first
  /__rate?bytes=N                   bodies are sent at about N bytes a second
  /__reset                          all of the above off

A request for a range that does not start at 0 is also logged, as
"TARGET FROM", in RANGE_LOG (REQUEST_LOG with ".ranges" added).

usage: hls_origin.py ROOT_DIR REQUEST_LOG [--port N]
"""
import argparse
import functools
import http.server
import os
import threading
import time
import urllib.parse

# Shared by the handler threads; each value is replaced whole.
SPOIL = {"fail": {}, "delay": 0.0, "rate": 0}
SPOIL_LOCK = threading.Lock()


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

    def control(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with SPOIL_LOCK:
            if url.path == "/__fail":
                SPOIL["fail"] = {**SPOIL["fail"], query["path"]: int(query.get("count", "-1"))}
            elif url.path == "/__delay":
                SPOIL["delay"] = float(query.get("secs", "0"))
            elif url.path == "/__rate":
                SPOIL["rate"] = int(query.get("bytes", "0"))
            elif url.path == "/__reset":
                SPOIL.update({"fail": {}, "delay": 0.0, "rate": 0})
            else:
                return False
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def should_fail(self):
        path = urllib.parse.urlsplit(self.path).path
        with SPOIL_LOCK:
            left = SPOIL["fail"].get(path, 0)
            if left == 0:
                return False
            if left > 0:
                SPOIL["fail"] = {**SPOIL["fail"], path: left - 1}
        return True

    def do_GET(self):
        if self.path.startswith("/__") and self.control():
            return
        self.log_request_target()
        try:
            if SPOIL["delay"] > 0:
                time.sleep(SPOIL["delay"])
            if self.should_fail():
                self.send_error(500, "spoiled by the test")
                return
            if not self.send_range():
                super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_range(self):
        """Answers "Range: bytes=N-[M]" with 206; False for a request without one."""
        spec = self.headers.get("Range", "")
        if not spec.startswith("bytes="):
            return False
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return False
        first, _, last = spec[len("bytes="):].partition("-")
        size = os.path.getsize(path)
        start = int(first)
        end = min(int(last), size - 1) if last else size - 1
        if start > 0:
            with open(self.request_log + ".ranges", "a", encoding="utf-8") as log:
                log.write(f"{self.path} {start}\n")
        if start >= size:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        with open(path, "rb") as f:
            f.seek(start)
            body = f.read(end - start + 1)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.write_body(body)
        return True

    def write_body(self, body):
        rate = SPOIL["rate"]
        if rate <= 0:
            self.wfile.write(body)
            return
        chunk = max(1, rate // 20)
        for i in range(0, len(body), chunk):
            self.wfile.write(body[i:i + chunk])
            self.wfile.flush()
            time.sleep(0.05)

    def copyfile(self, source, outputfile):
        if SPOIL["rate"] <= 0:
            super().copyfile(source, outputfile)
        else:
            self.write_body(source.read())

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
