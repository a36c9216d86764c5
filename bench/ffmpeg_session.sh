#!/usr/bin/env bash
# Two figures of an ffmpeg pipeline session, run by the real qz-nuvalto under
# a device root with the machine's real ffmpeg (tools/firmware/ffmpeg writes
# the frames to a file instead of the framebuffer), the aplay stand-in that
# consumes sound at the real rate, and a loopback HLS origin serving a stream
# made by tools/make_hls_stream.sh. No tplayerslave: the launcher picks the
# pipeline, which reads the stream through the program's own proxy.
#   1. time from the session's start (its "Spawning FFmpeg" log line) to the
#      first decoded frame, and from the A press; and when ffmpeg itself
#      started (the wrapper's first log line);
#   2. the program's own CPU time (user + system from /proc, ffmpeg, aplay
#      and curl not included; the proxy is) over a window that starts once the
#      overlay has gone.
#   bench/ffmpeg_session.sh [BUILD_DIR] [WINDOW_SECONDS] [RUNS]
set -euo pipefail
QZ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$QZ_ROOT/build}" && pwd)
window=${2:-10}
runs=${3:-3}
exec /usr/bin/python3 - "$QZ_ROOT" "$build" "$window" "$runs" <<'PY'
import fcntl, json, os, shutil, subprocess, sys, tempfile, threading, time

src, build, window, runs = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, os.path.join(src, "bench"))
from device_root import pipeline_device_root, cpu_seconds
firmware = os.path.join(src, "tools/firmware")
work = tempfile.mkdtemp(prefix="qz-ffmpeg-bench-")
stream_secs = int(window) + 12
subprocess.run(["/bin/sh", os.path.join(src, "tools/make_hls_stream.sh"), os.path.join(work, "stream"),
                str(stream_secs)], check=True)
origin = subprocess.Popen(["/usr/bin/python3", os.path.join(src, "tools/hls_origin.py"), os.path.join(work, "stream"),
                           os.path.join(work, "requests.log")], stdout=subprocess.PIPE, text=True)
port = int(origin.stdout.readline())
# The proxy's fixed port is shared with the test suite: take turns with it.
lock = open("/tmp/qz-test-port-8989.lock", "a")
fcntl.flock(lock, fcntl.LOCK_EX)


def one_run(n):
    run_dir = os.path.join(work, "run%d" % n)
    dev = pipeline_device_root(run_dir, firmware)
    root = dev.root
    with open(os.path.join(dev.app, "history.json"), "w") as f:
        json.dump([{"movie_id": "m", "movie_title": "Phim", "poster_url": "", "server_name": "S1",
                    "episode_number": 1, "episode_title": "Tập 1",
                    "play_url": "http://127.0.0.1:%d/a/b/index.m3u8" % port,
                    "last_pos_secs": 0, "duration_secs": 0, "updated_at": 1}], f)
    env = dev.env(QZ_FAKE_FIRMWARE_LOG=os.path.join(run_dir, "fw.log"))
    program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=env, cwd=run_dir, stderr=subprocess.PIPE)
    spawned = []

    def follow():
        for line in program.stderr:
            if b"[Player] Spawning FFmpeg video player" in line and not spawned:
                spawned.append(time.monotonic())

    threading.Thread(target=follow, daemon=True).start()
    frame = os.path.join(root, "tmp/ffmpeg_frame.raw")
    full = 1280 * 720 * 4
    try:
        time.sleep(2.0)
        pressed = time.monotonic()
        dev.press(305)           # A: play the continue-watching card
        deadline = pressed + 20
        args_log = os.path.join(root, "tmp/ffmpeg_args.log")
        launched = None
        while time.monotonic() < deadline:
            if launched is None and os.path.exists(args_log):
                launched = time.monotonic()
            if os.path.exists(frame) and os.path.getsize(frame) >= full:
                break
            time.sleep(0.002)
        first = time.monotonic()
        if not spawned or first >= deadline:
            raise SystemExit("no frame within 20 s")
        time.sleep(max(0.0, spawned[0] + 4.5 - time.monotonic()))  # the overlay is gone
        start, t0 = cpu_seconds(program.pid), time.monotonic()
        time.sleep(window)
        used, elapsed = cpu_seconds(program.pid) - start, time.monotonic() - t0
        dev.press(304, node=4)   # B on the player's buttons ends the session
        time.sleep(2.0)
        dev.press(304)           # B on the home screen ends the program
        program.wait(timeout=10)
        return first - spawned[0], first - pressed, used, elapsed, (launched or first) - spawned[0]
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


try:
    results = [one_run(n) for n in range(runs)]
    for n, (from_start, from_press, used, elapsed, launched) in enumerate(results):
        print("run %d: first frame %.0f ms after the session start (%.0f ms after A; ffmpeg started at %.0f ms); "
              "program CPU with the overlay hidden %.3f s in %.1f s = %.2f %% of one core"
              % (n + 1, from_start * 1000, from_press * 1000, launched * 1000, used, elapsed, 100.0 * used / elapsed))
    starts = sorted(r[0] * 1000 for r in results)
    cpus = sorted(100.0 * r[2] / r[3] for r in results)
    print("median: first frame %.0f ms after the session start; program CPU %.2f %% of one core"
          % (starts[len(starts) // 2], cpus[len(cpus) // 2]))
finally:
    origin.kill()
    origin.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
