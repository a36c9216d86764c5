#!/usr/bin/env bash
# How often the program wakes while nothing happens, and what that costs: the
# real qz-nuvalto under a device root (a regular file as /dev/fb0, FIFOs as
# the buttons, the handheld's battery, charger and Wi-Fi files), nothing
# pressed during a window. For each still screen (home with every poster
# loaded, detail, search keyboard, update panel) and for a hardware-player
# session whose overlay has gone, it prints the wake-ups per second (the
# voluntary and involuntary context switches of all the program's threads,
# from /proc/PID/task/*/status) and the CPU share of one core (user + system
# time of the process, from /proc/PID/stat). Child processes (curl, the
# scripted player) are not counted. One more line: the home screen at rest
# without a network (warm catalog cache, no poster on disk), with the curl
# runs per second.
#   bench/wakeups.sh [BUILD_DIR] [WINDOW_SECONDS]
# The build must ask http://127.0.0.1:18931 for its catalog (scripts/test's
# build/ does); that port is shared, so run it under flock /tmp/qz-ports.lock.
set -euo pipefail
QZ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$QZ_ROOT/build}" && pwd)
window=${2:-10}
exec /usr/bin/python3 - "$QZ_ROOT" "$build" "$window" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time

root_dir, build, window = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, os.path.join(root_dir, "bench"))
from device_root import DeviceRoot, cpu_seconds

BTN = {"A": 305, "B": 304, "Y": 307, "START": 315}
firmware = os.path.join(root_dir, "tools/firmware")


def write_status_files(dev):
    """A handheld on battery at 80 %, not charging, Wi-Fi connected."""
    files = {"sys/class/power_supply/axp2202-battery/capacity": "80\n",
             "sys/class/power_supply/axp2202-usb/online": "0\n",
             "sys/class/net/wlan0/operstate": "up\n"}
    for rel, text in files.items():
        path = os.path.join(dev.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def switches(pid):
    """Context switches so far of each live thread, by thread id."""
    out = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            total = 0
            with open(os.path.join(task_dir, tid, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            out[tid] = total
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def measure(name, pid, runs_log=None):
    """Samples every half second, so a thread that ends inside the window
    still counts up to its last sample, and one that starts counts whole.
    With runs_log, also the lines a logging stand-in added to it meanwhile,
    per second."""
    runs0 = count_lines(runs_log)
    last = switches(pid)
    woke = 0
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    while time.monotonic() - t0 < window:
        time.sleep(min(0.5, window - (time.monotonic() - t0)))
        now = switches(pid)
        for tid, n in now.items():
            woke += n - last.get(tid, 0)
        last.update(now)
    elapsed = time.monotonic() - t0
    used = cpu_seconds(pid) - cpu0
    extra = ""
    if runs_log:
        extra = "  %5.1f curl runs/s" % ((count_lines(runs_log) - runs0) / elapsed)
    print("%-34s %7.1f wake-ups/s  %5.2f %% CPU  (%d threads)%s"
          % (name, woke / elapsed, 100.0 * used / elapsed, len(last), extra))
    sys.stdout.flush()


def count_lines(path):
    if not path or not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum(1 for _ in f)


def stop(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()


def shell_screens(work):
    dev = DeviceRoot(os.path.join(work, "shell"), firmware)
    write_status_files(dev)
    catalog = subprocess.Popen([sys.executable, os.path.join(root_dir, "tools/catalog_server.py"),
                                "--data", os.path.join(root_dir, "tools/fixtures/demo"), "--port", "18931"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    catalog.stdout.readline()
    env = dev.env(restricted_path=False)  # the real curl fetches the posters
    err = open(os.path.join(dev.run_dir, "stderr.txt"), "w")
    program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=env, cwd=dev.run_dir, stderr=err)

    def press(name, settle):
        dev.press(BTN[name])
        time.sleep(settle)

    try:
        time.sleep(6.0)  # shelves and posters arrive
        measure("home, every poster loaded", program.pid)
        press("A", 2.0)
        measure("detail", program.pid)
        press("B", 0.3)
        press("Y", 1.0)
        measure("search keyboard", program.pid)
        press("B", 0.3)
        press("START", 3.0)  # nothing answers on the update port: the failure panel
        measure("update panel", program.pid)
        press("B", 0.3)
        press("B", 0.3)
        program.wait(timeout=10)
    finally:
        stop((program, catalog))


def hardware_session(work):
    dev = DeviceRoot(os.path.join(work, "hw"), firmware,
                     device_programs=("usr/bin/tplayerslave", "usr/trimui/bin/systemval",
                                      "usr/trimui/osd/show_volume_msg.sh"),
                     fakes=("tinymix", "amixer", "pgrep", "killall"),
                     reals=("sh", "env", "python3", "curl", "kill"))
    write_status_files(dev)
    with open(os.path.join(dev.app, "history.json"), "w") as f:
        json.dump([{"movie_id": "m", "movie_title": "Phim", "poster_url": "", "server_name": "S1",
                    "episode_number": 1, "episode_title": "Tập 1", "play_url": "http://cdn.example/1.mp4",
                    "last_pos_secs": 60, "duration_secs": 1500, "updated_at": 1}], f)
    env = dev.env(QZ_FAKE_PLAYER_LOG=os.path.join(dev.run_dir, "player.log"),
                  QZ_FAKE_FIRMWARE_LOG=os.path.join(dev.run_dir, "fw.log"))
    err = open(os.path.join(dev.run_dir, "stderr.txt"), "w")
    program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=env, cwd=dev.run_dir, stderr=err)
    try:
        time.sleep(2.0)
        dev.press(BTN["A"])  # play the continue-watching card
        time.sleep(6.0)      # the resume notice and the overlay are gone by now
        measure("hardware session, overlay hidden", program.pid)
        dev.press(BTN["B"], node=4)  # B on the player's buttons ends the session
        time.sleep(3.0)
        dev.press(BTN["B"])          # B on the home screen ends the program
        program.wait(timeout=10)
    finally:
        stop((program,))


def offline_home(work):
    """The home screen at rest without a network: the catalog cache the shell
    run wrote, no poster on disk, nothing listening on the catalog port, and
    curl behind a stand-in that logs each run (wake-ups of curl itself are
    not counted, its runs are)."""
    cache = os.path.join(work, "shell/root", "mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.json")
    dev = DeviceRoot(os.path.join(work, "offline"), firmware)
    write_status_files(dev)
    shutil.copy(cache, os.path.join(dev.app, "catalog_cache.json"))
    runs = os.path.join(dev.run_dir, "curl-runs.log")
    stand_in = os.path.join(dev.bin, "curl")
    with open(stand_in, "w") as f:
        f.write("#!/bin/sh\necho run >> '%s'\nexec /usr/bin/curl \"$@\"\n" % runs)
    os.chmod(stand_in, 0o755)
    err = open(os.path.join(dev.run_dir, "stderr.txt"), "w")
    program = subprocess.Popen([os.path.join(build, "qz-nuvalto")], env=dev.env(), cwd=dev.run_dir, stderr=err)
    try:
        # The shelves and the first round of posters fail at once, the second
        # round 5 s later; then the next pauses are 30 s and more.
        time.sleep(12.0)
        measure("home offline, warm catalog cache", program.pid, runs)
        dev.press(BTN["B"])
        program.wait(timeout=10)
    finally:
        stop((program,))


work = tempfile.mkdtemp(prefix="qz-wakeups-")
try:
    print("window %.0f s per line; build %s" % (window, build))
    shell_screens(work)
    offline_home(work)
    hardware_session(work)
finally:
    if os.environ.get("QZ_BENCH_SHOW_LOG"):
        for part in ("shell", "offline", "hw"):
            path = os.path.join(work, part, "stderr.txt")
            if os.path.exists(path):
                sys.stderr.write(open(path).read()[-3000:])
    shutil.rmtree(work, ignore_errors=True)
PY
