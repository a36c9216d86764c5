#!/usr/bin/env bash
# CPU used by the program during a hardware-player session while the overlay
# is hidden: the real qz-nuvalto under a device root with the scripted player
# of tools/firmware, a continue-watching card played with A, then the
# program's CPU time (user + system, from /proc) over a window that starts
# once the overlay has gone.
#   bench/hardware_session_cpu.sh [BUILD_DIR] [WINDOW_SECONDS]
set -euo pipefail
QZ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$QZ_ROOT/build}" && pwd)
window=${2:-10}
exec /usr/bin/python3 - "$QZ_ROOT" "$build" "$window" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time

root_dir, build, window = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, os.path.join(root_dir, "bench"))
from device_root import DeviceRoot, cpu_seconds

firmware = os.path.join(root_dir, "tools/firmware")
work = tempfile.mkdtemp(prefix="qz-hw-cpu-")
dev = DeviceRoot(work, firmware,
                 device_programs=("usr/bin/tplayerslave", "usr/trimui/bin/systemval",
                                  "usr/trimui/osd/show_volume_msg.sh"),
                 fakes=("tinymix", "amixer", "pgrep", "killall"),
                 reals=("sh", "env", "python3", "curl", "kill"))
with open(os.path.join(dev.app, "history.json"), "w") as f:
    json.dump([{"movie_id": "m", "movie_title": "Phim", "poster_url": "", "server_name": "S1",
                "episode_number": 1, "episode_title": "Tập 1", "play_url": "http://cdn.example/1.mp4",
                "last_pos_secs": 60, "duration_secs": 1500, "updated_at": 1}], f)
env = dev.env(QZ_FAKE_PLAYER_LOG=os.path.join(work, "player.log"), QZ_FAKE_FIRMWARE_LOG=os.path.join(work, "fw.log"))
err = open(os.path.join(work, "stderr.txt"), "w")
program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=env, cwd=work, stderr=err)

try:
    time.sleep(2.0)
    dev.press(305)           # A: play the continue-watching card
    time.sleep(6.0)          # the resume notice and the overlay are gone by now
    start, t0 = cpu_seconds(program.pid), time.monotonic()
    time.sleep(window)
    used, elapsed = cpu_seconds(program.pid) - start, time.monotonic() - t0
    print("hardware session, overlay hidden: %.3f s CPU in %.1f s = %.2f %% of one core"
          % (used, elapsed, 100.0 * used / elapsed))
    dev.press(304, node=4)   # B on the player's buttons ends the session
    time.sleep(3.0)
    dev.press(304)           # B on the home screen ends the program
    program.wait(timeout=10)
finally:
    if program.poll() is None:
        program.kill()
        program.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
