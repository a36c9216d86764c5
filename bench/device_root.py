"""A device root for the benchmark scripts that run the real qz-nuvalto.

A regular file as dev/fb0 (the program draws into memory while its input
thread runs), FIFOs as dev/input/event0..4 (event4 is the player's own
button reader), the firmware stand-ins of tools/firmware where the program
looks for them, and a bin folder that is the program's whole search path:
the stand-ins named there, the real programs named there, nothing else.
"""
import os
import struct

APP = "mnt/SDCARD/Apps/qz-nuvalto"
EV_KEY = 1


class DeviceRoot:
    def __init__(self, run_dir, firmware, device_programs=(), fakes=(), reals=(), links=None):
        """device_programs: stand-ins placed at their device path (for example
        "usr/bin/ffmpeg"); fakes: stand-ins put in bin under their own name;
        links: {name in bin: stand-in file name}; reals: /usr/bin programs."""
        self.run_dir = run_dir
        self.root = os.path.join(run_dir, "root")
        self.app = os.path.join(self.root, APP)
        self.bin = os.path.join(run_dir, "bin")
        for d in (self.app, os.path.join(self.root, "tmp"), os.path.join(self.root, "dev/input"), self.bin):
            os.makedirs(d, exist_ok=True)
        open(os.path.join(self.root, "dev/fb0"), "w").close()
        for at in device_programs:
            os.makedirs(os.path.dirname(os.path.join(self.root, at)), exist_ok=True)
            os.symlink(os.path.join(firmware, os.path.basename(at)), os.path.join(self.root, at))
        for name in fakes:
            os.symlink(os.path.join(firmware, name), os.path.join(self.bin, name))
        for name, target in (links or {}).items():
            os.symlink(os.path.join(firmware, target), os.path.join(self.bin, name))
        for name in reals:
            os.symlink("/usr/bin/" + name, os.path.join(self.bin, name))
        self.nodes = []
        for n in range(5):
            path = os.path.join(self.root, "dev/input/event%d" % n)
            os.mkfifo(path)
            self.nodes.append(os.open(path, os.O_RDWR))

    def press(self, code, node=0):
        """One press and release of a key, each followed by a sync record."""
        for value in (1, 0):
            os.write(self.nodes[node], bytes(16) + struct.pack("<HHi", EV_KEY, code, value))
            os.write(self.nodes[node], bytes(16) + struct.pack("<HHi", 0, 0, 0))

    def env(self, restricted_path=True, **extra):
        """The program's environment: this root, HOME in the run folder, no
        simulator or device override, and bin as the whole search path."""
        env = dict(os.environ, QZ_DEVICE_ROOT=self.root, HOME=self.run_dir, **extra)
        if restricted_path:
            env["PATH"] = self.bin
        env.pop("TRIMUI_SIMULATOR", None)
        env.pop("TRIMUI_DEVICE", None)
        return env


def pipeline_device_root(run_dir, firmware):
    """A root where the launcher picks the ffmpeg pipeline: the real ffmpeg
    behind the framebuffer wrapper, the aplay stand-in that plays at the
    real rate, killall that signals only this root's processes, no
    tplayerslave and no mpv."""
    return DeviceRoot(run_dir, firmware,
                      device_programs=("usr/bin/ffmpeg", "usr/trimui/bin/systemval",
                                       "usr/trimui/osd/show_volume_msg.sh"),
                      fakes=("tinymix", "amixer", "pgrep", "aplay"),
                      links={"killall": "killall-device-root"},
                      reals=("sh", "env", "python3", "curl", "sleep"))


def cpu_seconds(pid):
    """User and system CPU time of a process so far, in seconds."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
