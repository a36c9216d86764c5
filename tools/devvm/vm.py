"""One emulated arm64 handheld: QEMU, its QMP socket and the guest agent.

Every wait has a deadline, and close() always ends QEMU (quit, then SIGTERM,
then SIGKILL), so a failed check never leaves it running.
"""
import ctypes
import json
import os
import signal
import socket
import subprocess
import time


class VmError(Exception):
    pass


def _die_with_parent():
    # QEMU gets SIGKILL if this driver dies without running its clean-up.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Vm:
    def __init__(self, work, kernel, initrd, append, width=None, height=None):
        self.work = work
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.ctl_path = os.path.join(work, "ctl.sock")
        self.serial_log = os.path.join(work, "serial.log")
        display = "bochs-display,romfile="
        if width:
            display += f",xres={width},yres={height}"
        self.args = [
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53", "-m", "1024",
            "-nic", "none", "-display", "none", "-monitor", "none",
            # A handheld without a clock battery: the time is never set, so
            # the program shows no clock, as the host render does.
            "-rtc", "base=1970-01-02T00:00:00,clock=vm",
            "-kernel", kernel, "-initrd", initrd, "-append", append,
            "-serial", f"file:{self.serial_log}",
            "-device", display,
            "-device", "virtio-keyboard-pci",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=ctl,path={self.ctl_path},server=on,wait=on",
            "-device", "virtserialport,chardev=ctl,name=qz.ctl",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
        ]
        self.proc = None
        self.ctl = None
        self.qmp = None
        self._ctl_buf = b""
        self._qmp_buf = b""

    # ---- life ---------------------------------------------------------------
    def start(self, boot_timeout):
        with open(os.path.join(self.work, "qemu.out"), "wb") as out:
            self.proc = subprocess.Popen(self.args + ["-pidfile", os.path.join(self.work, "qemu.pid")],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 30
        # QEMU waits for the control connection before it goes on.
        self.ctl = self._connect(self.ctl_path, deadline)
        self.qmp = self._connect(self.qmp_path, deadline)
        self._qmp_read(deadline)  # greeting
        self.qmp_command("qmp_capabilities")
        line = self._ctl_line(time.monotonic() + boot_timeout)
        while line != "READY":
            line = self._ctl_line(time.monotonic() + boot_timeout)

    def _connect(self, path, deadline):
        while True:
            if self.proc.poll() is not None:
                raise VmError(f"qemu ended with status {self.proc.returncode}: {self.qemu_output()}")
            if os.path.exists(path):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect(path)
                    return s
                except OSError:
                    s.close()
            if time.monotonic() > deadline:
                raise VmError(f"no socket {path}")
            time.sleep(0.05)

    def qemu_output(self):
        try:
            with open(os.path.join(self.work, "qemu.out"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def serial(self):
        try:
            with open(self.serial_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.proc is None:
            return
        try:
            if self.proc.poll() is None and self.qmp is not None:
                try:
                    self.qmp_command("quit", timeout=5)
                except (VmError, OSError):
                    pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGTERM)
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                    self.proc.wait()
        finally:
            for s in (self.ctl, self.qmp):
                if s is not None:
                    s.close()
            self.proc = None

    # ---- the agent ----------------------------------------------------------
    def _recv(self, sock, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise VmError("timed out waiting for the guest")
        sock.settimeout(left)
        try:
            data = sock.recv(65536)
        except socket.timeout:
            raise VmError("timed out waiting for the guest")
        if not data:
            raise VmError("connection to qemu closed")
        return data

    def _ctl_line(self, deadline):
        while b"\n" not in self._ctl_buf:
            self._ctl_buf += self._recv(self.ctl, deadline)
        line, self._ctl_buf = self._ctl_buf.split(b"\n", 1)
        return line.decode(errors="replace")

    def agent(self, command, timeout=60):
        """Runs one agent command; returns (status, output text)."""
        self.ctl.sendall(command.encode() + b"\n")
        deadline = time.monotonic() + timeout
        lines = []
        while True:
            line = self._ctl_line(deadline)
            if line.startswith("= ") and line[2:].lstrip("-").isdigit():
                output = "\n".join(lines)
                return int(line[2:]), output.rstrip("\n")
            lines.append(line)

    def sh(self, command, timeout=60):
        return self.agent("sh " + command, timeout)

    def must(self, command, timeout=60):
        status, out = self.agent(command, timeout)
        if status != 0:
            raise VmError(f"guest command failed ({status}): {command}\n{out}")
        return out

    # ---- QMP ----------------------------------------------------------------
    def _qmp_read(self, deadline):
        while b"\n" not in self._qmp_buf:
            self._qmp_buf += self._recv(self.qmp, deadline)
        line, self._qmp_buf = self._qmp_buf.split(b"\n", 1)
        return json.loads(line)

    def qmp_command(self, name, arguments=None, timeout=30):
        message = {"execute": name}
        if arguments is not None:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._qmp_read(deadline)
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise VmError(f"qmp {name}: {reply['error']}")
            # events ("event" key) are not waited for

    def screendump(self, path):
        self.qmp_command("screendump", {"filename": path})
        return read_ppm(path)

    def send_key(self, key):
        self.qmp_command("send-key", {"keys": [{"type": "qcode", "data": key}]})


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM as QEMU writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise VmError(f"{path}: not a PPM that QEMU writes")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    if len(pixels) != width * height * 3:
        raise VmError(f"{path}: short picture")
    return width, height, pixels
