#!/usr/bin/env bash
# Bytes the origin sends for one resume at 80 % of an MP4, with the real
# qz-nuvalto on the ffmpeg pipeline under a device root (real ffmpeg behind
# tools/firmware/ffmpeg, the aplay stand-in), the stream read through the
# program's own proxy from tools/hls_origin.py, which logs the body bytes of
# every answer. The continue-watching card resumes at 80 %; the session is
# left RUN_SECONDS after its first decoded frame. Two files of the same
# content: the index (moov) at the start, and at the end as most encoders
# leave it. The origin sends at RATE bytes a second (default 2.5 MB/s, a
# 20 Mbit/s link; 0 for loopback speed, where a request given up early still
# counts whatever the socket buffers took, several MB).
#   bench/resume_bytes.sh [BUILD_DIR] [MEDIA_SECONDS] [RUN_SECONDS] [RATE]
set -euo pipefail
QZ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$QZ_ROOT/build}" && pwd)
media=${2:-60}
run=${3:-3}
rate=${4:-2500000}
exec /usr/bin/python3 - "$QZ_ROOT" "$build" "$media" "$run" "$rate" <<'PY'
import fcntl, json, os, shutil, subprocess, sys, tempfile, threading, time

src, build, media, run_secs, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
sys.path.insert(0, os.path.join(src, "bench"))
from device_root import pipeline_device_root
firmware = os.path.join(src, "tools/firmware")
work = tempfile.mkdtemp(prefix="qz-resume-bench-")
files = os.path.join(work, "www")
os.makedirs(files)
encode = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
          "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
          "-t", str(media), "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "3M", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-ac", "2", "-ar", "48000"]
subprocess.run(encode + ["-movflags", "+faststart", os.path.join(files, "front.mp4")], check=True)
subprocess.run(encode + [os.path.join(files, "tail.mp4")], check=True)
log = os.path.join(work, "requests.log")
origin = subprocess.Popen(["/usr/bin/python3", os.path.join(src, "tools/hls_origin.py"), files, log,
                          "--rate", str(rate)], stdout=subprocess.PIPE, text=True)
port = int(origin.stdout.readline())
# The proxy's fixed port is shared with the test suite: take turns with it.
lock = open("/tmp/qz-test-port-8989.lock", "a")
fcntl.flock(lock, fcntl.LOCK_EX)


def sent(name):
    total, ranges = 0, []
    if os.path.exists(log + ".bytes"):
        for line in open(log + ".bytes"):
            method, target, asked, count = line.split()
            if target == "/" + name:
                total += int(count)
                ranges.append(asked)
    return total, ranges


def one_run(name):
    resume = media * 8 // 10
    dev = pipeline_device_root(os.path.join(work, "run-" + name), firmware)
    with open(os.path.join(dev.app, "history.json"), "w") as f:
        json.dump([{"movie_id": "m", "movie_title": "Phim", "poster_url": "", "server_name": "S1",
                    "episode_number": 1, "episode_title": "Tập 1",
                    "play_url": "http://127.0.0.1:%d/%s" % (port, name),
                    "last_pos_secs": resume, "duration_secs": media, "updated_at": 1}], f)
    program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=dev.env(), cwd=dev.run_dir,
                               stderr=subprocess.DEVNULL)
    frame = os.path.join(dev.root, "tmp/ffmpeg_frame.raw")
    try:
        time.sleep(2.0)
        pressed = time.monotonic()
        dev.press(305)           # A: play the continue-watching card
        shown = None
        while time.monotonic() < pressed + 40:
            if os.path.exists(frame) and os.path.getsize(frame) >= 1280 * 720 * 4:
                shown = time.monotonic() - pressed
                break
            time.sleep(0.01)
        time.sleep(run_secs)
        dev.press(304, node=4)   # B on the player's buttons ends the session
        time.sleep(2.0)
        dev.press(304)           # B on the home screen ends the program
        program.wait(timeout=20)
        return shown
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


try:
    for name in ("front.mp4", "tail.mp4"):
        size = os.path.getsize(os.path.join(files, name))
        shown = one_run(name)
        total, ranges = sent(name)
        print("%s (%d bytes, index %s, origin at %s): resume at %d of %d s: %s; origin sent %d bytes "
              "(%.1f %% of the file) in %d answers, ranges asked: %s"
              % (name, size, "first" if name == "front.mp4" else "last",
                 "%d B/s" % rate if rate else "loopback speed", media * 8 // 10, media,
                 "first frame %.0f ms after A" % (shown * 1000) if shown is not None else "NO FRAME within 40 s",
                 total, 100.0 * total / size, len(ranges), " ".join(ranges)))
finally:
    origin.kill()
    origin.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
