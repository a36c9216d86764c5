#!/usr/bin/env python3
"""Writes the guest's initramfs (an uncompressed newc cpio archive).

  initramfs.py --kernel-root DIR --busybox FILE --agent FILE --init FILE
               --modules NAME,... --out FILE [--file GUEST_PATH=HOST_PATH ...]
               [--tree GUEST_DIR=HOST_DIR ...]

--kernel-root is the unpacked kernel package (lib/modules/<version>/...). The
named modules and every module they depend on (the "depends=" field of each
module's .modinfo) are copied to the same place in the guest; the guest runs
depmod itself before modprobe.
"""
import argparse
import os
import stat
import sys


class Cpio:
    def __init__(self, out):
        self.out = out
        self.ino = 1
        self.written = 0
        self.dirs = set()

    def _entry(self, name, mode, data=b"", nlink=1):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(
            f"{v:08X}"
            for v in (self.ino, mode, 0, 0, nlink, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0)
        )
        self.ino += 1
        self._write(header.encode() + name_bytes)
        self._write(data)

    def _write(self, data):
        self.out.write(data)
        self.written += len(data)
        pad = (4 - self.written % 4) % 4
        self.out.write(b"\0" * pad)
        self.written += pad

    def directory(self, name):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.directory(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, stat.S_IFDIR | 0o755, nlink=2)

    def file(self, name, host_path, mode=None):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        with open(host_path, "rb") as f:
            data = f.read()
        if mode is None:
            mode = os.stat(host_path).st_mode & 0o777
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def tree(self, guest_dir, host_dir):
        for root, dirs, files in os.walk(host_dir):
            rel = os.path.relpath(root, host_dir)
            base = guest_dir if rel == "." else os.path.join(guest_dir, rel)
            self.directory(base)
            for d in sorted(dirs):
                if os.path.islink(os.path.join(root, d)):
                    self.symlink(os.path.join(base, d), os.readlink(os.path.join(root, d)))
            for f in sorted(files):
                host = os.path.join(root, f)
                if os.path.islink(host):
                    self.symlink(os.path.join(base, f), os.readlink(host))
                else:
                    self.file(os.path.join(base, f), host)

    def close(self):
        self._entry("TRAILER!!!", 0)


def module_index(modules_dir):
    index = {}
    for root, _, files in os.walk(modules_dir):
        for f in files:
            if f.endswith(".ko"):
                index[f[:-3].replace("-", "_")] = os.path.join(root, f)
    return index


def module_depends(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"\0depends=")
    if at < 0:
        return []
    end = data.index(b"\0", at + 1)
    value = data[at + len(b"\0depends="):end].decode()
    return [d.replace("-", "_") for d in value.split(",") if d]


def module_closure(index, names):
    wanted, todo = set(), [n.replace("-", "_") for n in names]
    while todo:
        name = todo.pop()
        if name in wanted:
            continue
        if name not in index:
            sys.exit(f"initramfs.py: module {name} not found (built in?)")
        wanted.add(name)
        todo.extend(module_depends(index[name]))
    return sorted(index[n] for n in wanted)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kernel-root", required=True)
    p.add_argument("--busybox", required=True)
    p.add_argument("--agent", required=True)
    p.add_argument("--init", required=True)
    p.add_argument("--modules", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--file", action="append", default=[])
    p.add_argument("--tree", action="append", default=[])
    a = p.parse_args()

    modules_root = os.path.join(a.kernel_root, "lib/modules")
    (version,) = os.listdir(modules_root)
    modules_dir = os.path.join(modules_root, version)
    index = module_index(modules_dir)
    with open(a.out, "wb") as out:
        cpio = Cpio(out)
        for d in ("dev", "proc", "sys", "tmp", "root", "etc"):
            cpio.directory(d)
        cpio.file("init", a.init, 0o755)
        cpio.file("bin/busybox", a.busybox, 0o755)
        cpio.symlink("bin/sh", "busybox")
        cpio.file("bin/qz-agent", a.agent, 0o755)
        for extra in ("modules.order", "modules.builtin", "modules.builtin.modinfo"):
            host = os.path.join(modules_dir, extra)
            if os.path.exists(host):
                cpio.file(f"lib/modules/{version}/{extra}", host, 0o644)
        for path in module_closure(index, a.modules.split(",")):
            cpio.file(f"lib/modules/{version}/" + os.path.relpath(path, modules_dir), path, 0o644)
        for pair in a.file:
            guest, host = pair.split("=", 1)
            cpio.file(guest, host)
        for pair in a.tree:
            guest, host = pair.split("=", 1)
            cpio.tree(guest, host)
        cpio.close()


if __name__ == "__main__":
    main()
