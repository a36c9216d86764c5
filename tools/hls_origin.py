#!/usr/bin/env python3
"""Loopback origin for the playback tests, behaving like a CDN.

Serves the files of a directory (made by tools/make_hls_stream.sh) over
HTTP/1.0, answers HEAD, and appends "METHOD TARGET" for every request to a
log file, so a test sees what its clients fetched. Prints its port on the
first line of standard output.

What a CDN does and the tests need:
  - byte ranges: "Range: bytes=A-B", "bytes=A-" and "bytes=-N" get 206 with
    Content-Range; a start past the end gets 416; every file answer says
    "Accept-Ranges: bytes" and carries its Content-Length;
  - a playlist served without its extension: "/a/b/index" answers with the
    file "a/b/index.m3u8" (and the HLS content type);
  - "?ctype=TYPE" in the query sets the answer's Content-Type (a playlist
    served as text/plain, a video with no type);
  - "/html/..." answers 200 with an HTML error page, as a CDN's "access
    denied" page does; a missing file is a 404 with an HTML body.
What a broken or hostile origin does:
  - "/endless/..." answers a playlist that never ends (for 30 s);
  - "/lines/...?n=N" answers "#EXTM3U" and N lines "a", at any path;
  - "/self/master.m3u8" is a master playlist whose one variant is itself.
For every answer, "METHOD TARGET RANGE BYTES" (RANGE the request's Range
value or "-", BYTES the body bytes sent before the body ended or the client
hung up) is appended to REQUEST_LOG.bytes. With --rate, every answer's body
is paced to that many bytes a second, as over a real link, so a client that
hangs up early has been sent what the link carried, not what the loopback
socket buffers hold.


Control requests (not logged) spoil later answers for the download tests:
  /__fail?path=/k/seg1.ts&count=N   the next N GETs of that path answer 500
                                    (count -1: every one)
  /__delay?secs=S                   every later GET waits S seconds first
  /__rate?bytes=N                   bodies are paced to N bytes a second
  /__reset                          all of the above off

usage: hls_origin.py ROOT_DIR REQUEST_LOG [--port N] [--rate BYTES_PER_SECOND]
"""
import argparse
import functools
import http.server
import os
import re
import threading
import time
import sys
import urllib.parse

sys.dont_write_bytecode = True
from endless_answer import send_endless  # noqa: E402

TYPES = {
    ".m3u8": "application/vnd.apple.mpegurl",
    ".ts": "video/MP2T",
    ".mp4": "video/mp4",
    ".bin": "application/octet-stream",
}
ERROR_PAGE = b"<!DOCTYPE html><html><head><title>Access denied</title></head>" \
             b"<body><h1>403 - This video is not available in your region</h1></body></html>\n"
RANGE = re.compile(r"^bytes=(\d*)-(\d*)$")

# Set by the control requests, shared by the handler threads; each value is
# replaced whole.
SPOIL = {"fail": {}, "delay": 0.0, "rate": 0}
SPOIL_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def __init__(self, *args, root, request_log, rate, **kwargs):
        self.root = root
        self.request_log = request_log
        self.rate = rate
        super().__init__(*args, **kwargs)

    def log_message(self, format, *args):
        pass

    def note(self, path, line):
        with open(path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def local_path(self, url_path):
        relative = urllib.parse.unquote(url_path).lstrip("/")
        full = os.path.normpath(os.path.join(self.root, relative))
        if full != self.root and not full.startswith(self.root + os.sep):
            return None
        if os.path.isfile(full):
            return full
        if os.path.isfile(full + ".m3u8"):
            return full + ".m3u8"
        return None

    def answer(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        sent = 0
        rate = SPOIL["rate"] or self.rate
        if self.command == "GET":
            # In pieces, so a client that hangs up early (a seek) is counted
            # for what it was sent.
            piece = 16384 if rate else 65536
            started = time.monotonic()
            try:
                while sent < len(body):
                    sent += self.wfile.write(body[sent:sent + piece])
                    if rate:
                        self.wfile.flush()
                        ahead = started + sent / rate - time.monotonic()
                        if ahead > 0:
                            time.sleep(ahead)
            except (BrokenPipeError, ConnectionResetError):
                pass
        self.note(self.request_log + ".bytes", "%s %s %s %d" % (
            self.command, self.path, self.headers.get("Range") or "-", sent))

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

    def serve(self):
        if self.path.startswith("/__") and self.control():
            return
        self.note(self.request_log, "%s %s" % (self.command, self.path))
        if SPOIL["delay"] > 0:
            time.sleep(SPOIL["delay"])
        if self.command == "GET" and self.should_fail():
            return self.answer(500, "text/html; charset=utf-8", b"<html><body><h1>500 spoiled by the test</h1></body></html>\n")
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        if parts.path.startswith("/html/"):
            return self.answer(200, "text/html; charset=utf-8", ERROR_PAGE)
        if parts.path.startswith("/endless/"):
            return send_endless(self, TYPES[".m3u8"], b"#EXTM3U\n", b"#", 30)
        if parts.path.startswith("/lines/"):
            lines = int(query.get("n", ["0"])[0])
            return self.answer(200, TYPES[".m3u8"], b"#EXTM3U\n" + b"a\n" * lines)
        if parts.path == "/self/master.m3u8":
            return self.answer(200, TYPES[".m3u8"], b"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nmaster.m3u8\n")
        path = self.local_path(parts.path)
        if path is None:
            return self.answer(404, "text/html; charset=utf-8", b"<html><body><h1>404 Not Found</h1></body></html>\n")
        content_type = query.get("ctype", [TYPES.get(os.path.splitext(path)[1], "application/octet-stream")])[0]
        with open(path, "rb") as f:
            data = f.read()
        ranges = self.headers.get("Range")
        match = RANGE.match(ranges.strip()) if ranges else None
        if not match or (not match.group(1) and not match.group(2)):
            return self.answer(200, content_type, data, [("Accept-Ranges", "bytes")])
        size = len(data)
        if match.group(1):
            start = int(match.group(1))
            end = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
        else:
            start, end = max(0, size - int(match.group(2))), size - 1
        if start >= size or end < start:
            return self.answer(416, content_type, b"", [("Accept-Ranges", "bytes"), ("Content-Range", "bytes */%d" % size)])
        return self.answer(206, content_type, data[start:end + 1],
                           [("Accept-Ranges", "bytes"), ("Content-Range", "bytes %d-%d/%d" % (start, end, size))])

    def do_GET(self):
        self.serve()

    def do_HEAD(self):
        self.serve()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("request_log")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0, help="body bytes a second per answer; 0: as fast as possible")
    args = parser.parse_args()
    handler = functools.partial(Handler, root=os.path.realpath(args.root), request_log=args.request_log,
                                rate=args.rate)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
