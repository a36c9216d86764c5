#!/usr/bin/env python3
"""Runs the device build on a real arm64 kernel in QEMU and checks it against
the host's renders. Prints one verdict line; exit status 0 when every check
passed, 1 otherwise. scripts/devvm prepares the inputs and calls this.

  devvm.py --kernel FILE --initrd FILE --shot QZ_SHOT --cache FILE --work DIR
           [--profiles standard,brick] [--save DIR] [--deadline SECONDS]
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm import Vm, VmError  # noqa: E402

APP = "/mnt/SDCARD/Apps/qz-nuvalto"
EXE = "qz-nuvalto-native64"
LOG = APP + "/qz-nuvalto.log"
EXIT_LINE = "Exiting QZ-Nuvalto..."
RESTORE_LINE = "[Native] Restoring Allwinner display layer to opaque mode..."
# Kernel command line: the console on the framebuffer (tty1) and on the
# serial port, which QEMU writes into a file; the serial one is /dev/console.
APPEND = "console=tty1 console=ttyAMA0 consoleblank=0 panic=-1 loglevel=7"

# evdev codes the gamepad sends.
BTN_SOUTH, BTN_EAST = 304, 305
BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT = 544, 545, 546, 547
ABS_HAT0X, ABS_HAT0Y = 16, 17

PROFILES = {
    "standard": {"size": (1280, 720), "model": "TrimUI Smart Pro"},
    "brick": {"size": (1024, 768), "model": "TrimUI Brick"},
}

# The screens the host renders and the VM must show, in the order the steps
# below reach them. The catalog fetches fail on both sides (no network in
# the guest, a file URL on the host), so the cached shelves stay as they are.
REFERENCE_SCRIPT = [("home", None), ("right", "Right"), ("hat_right", "Right"), ("dpad_left", "Left"),
                    ("dpad_down", "Down"), ("hat_up", "Up"), ("dpad_right", "Right"), ("replugged_left", "Left")]
PAD_OPENED = "[Input] Notice: Event node /dev/input/event1 appeared; now read."


class CheckFailed(Exception):
    pass


class Run:
    def __init__(self, args):
        self.args = args
        self.passed = []

    def check(self, name, ok, detail=""):
        if not ok:
            raise CheckFailed(f"{name}: {detail}" if detail else name)
        self.passed.append(name)


def render_references(args, profile, work):
    """qz-shot renders of the same catalog cache: name -> RGB bytes."""
    width, height = PROFILES[profile]["size"]
    root = os.path.join(work, f"host-{profile}")
    app = os.path.join(root, APP.lstrip("/"))
    os.makedirs(app, exist_ok=True)
    with open(args.cache, "rb") as src, open(os.path.join(app, "catalog_cache.json"), "wb") as dst:
        dst.write(src.read())
    steps = []
    for name, button in REFERENCE_SCRIPT:
        if button:
            steps.append(button)
        steps.append(f"shot:{os.path.join(work, f'{profile}-{name}.png')}")
    env = dict(os.environ, QZ_DEVICE_ROOT=root)
    for var in ("TRIMUI_DEVICE", "TRIMUI_SIMULATOR"):
        env.pop(var, None)
    subprocess.run([args.shot, "--catalog", "file:///nonexistent/catalog", "--size", f"{width}x{height}",
                    "--script", ";".join(steps), "--out", os.path.join(work, f"{profile}-last.png")],
                   env=env, cwd=root, check=True, timeout=120, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    refs = {}
    for name, _ in REFERENCE_SCRIPT:
        png = os.path.join(work, f"{profile}-{name}.png")
        refs[name] = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                                    capture_output=True, timeout=60).stdout
    # Each step must change the screen, or its check would prove nothing.
    names = [name for name, _ in REFERENCE_SCRIPT]
    for before, after in zip(names, names[1:]):
        if refs[before] == refs[after]:
            raise CheckFailed(f"{profile}: the host renders '{before}' and '{after}' are the same picture")
    return refs


def differing_pixels(a, b):
    if a == b:
        return 0
    if len(a) != len(b):
        return -1
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


class Device:
    """The program in the guest, started the way the launcher does."""

    def __init__(self, vm, work, profile):
        self.vm = vm
        self.work = work
        self.profile = profile
        self.width, self.height = PROFILES[profile]["size"]
        self.dumps = 0

    def log(self):
        return self.vm.sh(f"cat {LOG} 2>/dev/null")[1]

    def start(self):
        self.vm.must(f"sh rm -f {LOG} /tmp/qz.status")
        self.vm.must(f"sh cd {APP} && (./launch.sh; echo $? > /tmp/qz.status) </dev/null >/dev/null 2>&1 &")

    def wait_log(self, text, timeout=60, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log().count(text) >= count:
                return True
            time.sleep(0.3)
        return False

    def wait_status(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, out = self.vm.sh("cat /tmp/qz.status 2>/dev/null")
            if status == 0 and out.strip():
                return int(out.strip())
            time.sleep(0.3)
        return None

    def pid(self):
        return self.vm.sh(f"pidof {EXE}")[1].strip()

    def screen(self):
        self.dumps += 1
        path = os.path.join(self.work, f"{self.profile}-dump{self.dumps}.ppm")
        width, height, rgb = self.vm.screendump(path)
        return (width, height), rgb, path

    def wait_screen(self, expected, timeout=30):
        """Screendumps until the screen equals expected; (ok, detail, path)."""
        deadline = time.monotonic() + timeout
        while True:
            size, rgb, path = self.screen()
            if size != (self.width, self.height):
                detail = f"screen is {size[0]}x{size[1]}"
            else:
                diff = differing_pixels(rgb, expected)
                if diff == 0:
                    return True, "", path
                detail = f"{diff} pixels differ from the host render"
            if time.monotonic() > deadline:
                return False, detail, path
            time.sleep(0.5)

    def kd(self, tty="/dev/tty1"):
        return self.vm.must(f"kd {tty}").strip()

    def fb(self):
        xres, yres, bpp, line, yoffset, yvirtual = map(int, self.vm.must("fb").split())
        return {"xres": xres, "yres": yres, "bpp": bpp, "line": line, "yoffset": yoffset, "yvirtual": yvirtual}


def check_screen(run, dev, refs, name, what):
    """The screen shows the picture, and keeps showing it: a console in text
    mode would blink its cursor, and its text stays until the next repaint."""
    ok, detail, path = dev.wait_screen(refs[name])
    for _ in range(4):
        if not ok:
            break
        time.sleep(0.35)
        ok, detail, _ = dev.wait_screen(refs[name], timeout=0)
        if not ok:
            detail = "the picture was shown, then changed: " + detail
    run.check(f"{dev.profile}: {what}", ok, detail)
    return path


def pad_press(dev, code):
    dev.vm.must(f"pad key {code} 1")
    dev.vm.must(f"pad key {code} 0")


def pad_axis(dev, code, value):
    dev.vm.must(f"pad abs {code} {value}")
    dev.vm.must(f"pad abs {code} 0")


def main_run(run, dev, refs, save):
    """Home, keyboard, gamepad added after start, console line, A, then B."""
    vm = dev.vm
    info = dev.fb()
    run.check(f"{dev.profile}: screen {dev.width}x{dev.height} 32 bpp, two pages",
              (info["xres"], info["yres"], info["bpp"]) == (dev.width, dev.height, 32)
              and info["yvirtual"] >= 2 * dev.height, str(info))
    vm.must("sh echo 1 > /sys/class/vtconsole/vtcon1/bind")
    run.check(f"{dev.profile}: console bound to the framebuffer, in text mode",
              "1" == vm.sh("cat /sys/class/vtconsole/vtcon1/bind")[1].strip() and dev.kd() == "text")
    run.check(f"{dev.profile}: screen panned to its second page before start",
              int(vm.must(f"pan {dev.height}").split()[4]) == dev.height)
    dev.start()
    run.check(f"{dev.profile}: framebuffer mapped", dev.wait_log("[Framebuffer] Mapped /dev/fb0"), dev.log())
    home = check_screen(run, dev, refs, "home", "first home frame equals the host render")
    if save:
        subprocess.run(["convert", home, os.path.join(save, f"devvm-{dev.profile}.png")], check=True, timeout=60)
    run.check(f"{dev.profile}: panned back to the first page", dev.fb()["yoffset"] == 0)
    run.check(f"{dev.profile}: console in graphics mode while running", dev.kd() == "graphics"
              and dev.kd("/dev/tty0") == "graphics")
    vm.must("sh echo 'devvm: a line on the console during the run' > /dev/tty1")
    check_screen(run, dev, refs, "home", "screen unchanged by a console line")
    vm.send_key("right")
    check_screen(run, dev, refs, "right", "keyboard Right moves the focus")

    vm.must("pad create")
    run.check(f"{dev.profile}: gamepad added after start is opened", dev.wait_log(PAD_OPENED), dev.log())
    pad_axis(dev, ABS_HAT0X, 1)
    check_screen(run, dev, refs, "hat_right", "hat right moves the focus (kernel message on the console)")
    pad_press(dev, BTN_DPAD_LEFT)
    check_screen(run, dev, refs, "dpad_left", "BTN_DPAD_LEFT moves the focus")
    pad_press(dev, BTN_DPAD_DOWN)
    check_screen(run, dev, refs, "dpad_down", "BTN_DPAD_DOWN moves the focus")
    pad_axis(dev, ABS_HAT0Y, -1)
    check_screen(run, dev, refs, "hat_up", "hat up moves the focus")
    pad_press(dev, BTN_DPAD_RIGHT)
    check_screen(run, dev, refs, "dpad_right", "BTN_DPAD_RIGHT moves the focus")
    # Unplugged and plugged in again: the node goes and comes back.
    vm.must("pad destroy")
    vm.must("pad create")
    run.check(f"{dev.profile}: gamepad plugged in again is opened again", dev.wait_log(PAD_OPENED, count=2),
              dev.log())
    pad_axis(dev, ABS_HAT0X, -1)
    check_screen(run, dev, refs, "replugged_left", "hat left on the gamepad plugged in again moves the focus")

    pad_press(dev, BTN_EAST)
    run.check(f"{dev.profile}: A (BTN_EAST) on a card starts a detail fetch",
              dev.wait_log("[Nuvalto] Fetching detail from: "), dev.log())
    pad_press(dev, BTN_SOUTH)
    status = dev.wait_status()
    log = dev.log()
    run.check(f"{dev.profile}: B (BTN_SOUTH) on home exits with status 0", status == 0, f"status {status}\n{log}")
    run.check(f"{dev.profile}: exit line last", log.rstrip("\n").endswith(EXIT_LINE), log)
    run.check(f"{dev.profile}: console back in text mode after B", dev.kd() == "text")
    vm.must("pad destroy")


def signal_run(run, dev, refs, sig):
    dev.start()
    check_screen(run, dev, refs, "home", f"home frame before {sig}")
    run.check(f"{dev.profile}: console in graphics mode", dev.kd() == "graphics")
    dev.vm.must(f"sh kill -{sig} {dev.pid()}")
    status = dev.wait_status()
    expected = 128 + getattr(signal, "SIG" + sig)
    run.check(f"{dev.profile}: SIG{sig} ends the program", status == expected, f"status {status}")
    run.check(f"{dev.profile}: console back in text mode after SIG{sig}", dev.kd() == "text")


def reset_run(run, dev):
    vm = dev.vm
    vm.must("kd /dev/tty1 graphics")
    status, out = vm.sh(f"{APP}/bin/{EXE} --reset-disp 2>&1")
    lines = out.splitlines()
    run.check(f"{dev.profile}: --reset-disp without /dev/disp prints its line and exits 0",
              status == 0 and lines[:1] == [RESTORE_LINE] and not any("Starting" in line for line in lines),
              f"status {status}: {out}")
    run.check(f"{dev.profile}: --reset-disp puts the console back in text mode", dev.kd() == "text")


def run_profile(args, profile, run):
    width, height = PROFILES[profile]["size"]
    refs = render_references(args, profile, args.work)
    vm = Vm(args.work, args.kernel, args.initrd, APPEND, width, height)
    started = time.monotonic()
    try:
        vm.start(boot_timeout=180)
        boot = time.monotonic() - started
        vm.must(f"sh echo '{PROFILES[profile]['model']}' > /etc/trimui_device.txt")
        dev = Device(vm, args.work, profile)
        main_run(run, dev, refs, args.save)
        signal_run(run, dev, refs, "TERM" if profile == "standard" else "SEGV")
        reset_run(run, dev)
        return boot, time.monotonic() - started
    except (CheckFailed, VmError, subprocess.SubprocessError) as e:
        tail = "\n".join(vm.serial().splitlines()[-15:])
        raise CheckFailed(f"{e}\n--- guest serial console (last lines) ---\n{tail}") from e
    finally:
        vm.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd", required=True)
    p.add_argument("--shot", required=True)
    p.add_argument("--cache", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--profiles", default="standard,brick")
    p.add_argument("--save")
    a = p.parse_args()
    # A SIGTERM (scripts/devvm's time limit) unwinds like an error, so the
    # finally blocks end QEMU.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("devvm: FAIL: stopped by SIGTERM"))
    run = Run(a)
    started = time.monotonic()
    summary = []
    try:
        for profile in a.profiles.split(","):
            boot, took = run_profile(a, profile, run)
            w, h = PROFILES[profile]["size"]
            summary.append(f"{profile} {w}x{h} boot {boot:.0f} s, all {took:.0f} s")
    except CheckFailed as e:
        for name in run.passed:
            print(f"  ok: {name}")
        print(f"devvm: FAIL after {len(run.passed)} checks: {e}")
        return 1
    for name in run.passed:
        print(f"  ok: {name}")
    print(f"devvm: PASS: {len(run.passed)} checks on a real arm64 kernel ({'; '.join(summary)}) "
          f"in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
