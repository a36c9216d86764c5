#!/usr/bin/env bash
# CPU used by the program while a screen sits still: the real qz-nuvalto
# under a device root (a regular file as /dev/fb0, so presenting costs no
# copy), fed by tools/catalog_server.py with the demo catalog on the build's
# catalog port, nothing pressed. For each screen (home with its posters,
# detail, search, update) the program's CPU time (user + system, from /proc)
# over a window is printed as a share of one core.
#   bench/idle_cpu.sh [BUILD_DIR] [WINDOW_SECONDS]
# The build must ask http://127.0.0.1:18931 for its catalog (scripts/test's
# build/ does).
set -euo pipefail
QZ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$QZ_ROOT/build}" && pwd)
window=${2:-10}
exec /usr/bin/python3 - "$QZ_ROOT" "$build" "$window" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

root_dir, build, window = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, os.path.join(root_dir, "bench"))
from device_root import DeviceRoot, cpu_seconds

work = tempfile.mkdtemp(prefix="qz-idle-cpu-")
dev = DeviceRoot(work, os.path.join(root_dir, "tools/firmware"))
BTN = {"A": 305, "B": 304, "Y": 307, "START": 315}

def press(name):
    dev.press(BTN[name])
    time.sleep(0.3)

def measure(name):
    start, t0 = cpu_seconds(program.pid), time.monotonic()
    time.sleep(window)
    used, elapsed = cpu_seconds(program.pid) - start, time.monotonic() - t0
    print("%-8s at rest: %.3f s CPU in %.1f s = %.2f %% of one core" % (name, used, elapsed, 100.0 * used / elapsed))

catalog = subprocess.Popen(["/usr/bin/python3", os.path.join(root_dir, "tools/catalog_server.py"),
                            "--data", os.path.join(root_dir, "tools/fixtures/demo"), "--port", "18931"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
catalog.stdout.readline()
env = dev.env(restricted_path=False)  # the real curl fetches the posters
err = open(os.path.join(work, "stderr.txt"), "w")
program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=env, cwd=work, stderr=err)
try:
    time.sleep(5.0)          # shelves and posters arrive
    measure("home")
    press("A"); time.sleep(2.0)
    measure("detail")
    press("B"); press("Y"); time.sleep(1.0)
    measure("search")
    press("B"); press("START"); time.sleep(3.0)
    measure("update")
    press("B"); press("B")
    program.wait(timeout=10)
finally:
    for p in (program, catalog):
        if p.poll() is None:
            p.kill()
            p.wait()
    if os.environ.get("QZ_BENCH_SHOW_LOG"):
        sys.stderr.write(open(os.path.join(work, "stderr.txt")).read()[-3000:])
    shutil.rmtree(work, ignore_errors=True)
PY
