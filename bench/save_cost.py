#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a save costs on each way it goes, for two builds in one run.

    bench/save_cost.py VELMORA BASELINE [--reps N] [--folder DIR]

For the replace by a new file and for a rewrite in place (the file has a
second hard link), at 1 KB and 1 MB: the bytes the run writes, its syncs
(fsync, fdatasync and writes with RWF_DSYNC, from strace) and its median
time, each build's figures and their ratio. Each run marks a group that had
no Default attribute, so the file grows by it alone; it starts from a fresh copy, synced,
and the two builds take turns. Run it on a disk, not in memory: on tmpfs a
sync costs nothing.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SERVER = """        <SERVER Name="s{n}" URL="https://s{n}.cloud.example.net/">
            <URL Name="login" URL="auth/login" />
        </SERVER>
"""


def document(size):
    """A file of about `size` bytes in the form velmora prints: one large
    group, and a small one with no Default attribute for the run to choose,
    which grows the file by that attribute alone."""
    head = ('<?xml version="1.0" encoding="UTF-8" ?>\n<NQ_CLOUD>\n'
            '    <SERVER_GROUP Name="all" Default="1">\n')
    tail = ('    </SERVER_GROUP>\n    <SERVER_GROUP Name="chosen" />\n'
            '</NQ_CLOUD>\n')
    body, n = [], 0
    length = len(head) + len(tail)
    while length < size:
        server = SERVER.format(n=n)
        body.append(server)
        length += len(server)
        n += 1
    return (head + "".join(body) + tail).encode()


WRITE = re.compile(r"^\d*\s*(write|pwrite64|pwritev2?|writev)\((.*)\)\s+=\s+(\d+)")
SYNC = re.compile(r"^\d*\s*(fsync|fdatasync|sync_file_range)\(")


def prepare(folder, contents, linked):
    path = os.path.join(folder, "cloud.xml")
    other = os.path.join(folder, "other")
    for name in (path, other):
        if os.path.lexists(name):
            os.unlink(name)
    for entry in os.listdir(folder):
        if entry.startswith(".velmora-"):
            os.unlink(os.path.join(folder, entry))
    with open(path, "wb") as f:
        f.write(contents)
        f.flush()
        os.fsync(f.fileno())
    if linked:
        os.link(path, other)
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    return path


def traced(binary, folder, contents, linked):
    path = prepare(folder, contents, linked)
    trace = os.path.join(folder, "..", "trace")
    subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e",
                    "trace=write,pwrite64,pwritev,pwritev2,writev,fsync,"
                    "fdatasync,sync_file_range", binary, path, "chosen"],
                   check=True, stdout=subprocess.DEVNULL)
    written = syncs = 0
    with open(trace) as f:
        for line in f:
            line = re.sub(r"^\d+\s+", "", line)
            m = WRITE.match(line)
            if m:
                if not m.group(2).startswith("1,"):  # not the printed line
                    written += int(m.group(3))
                if "RWF_DSYNC" in m.group(2):
                    syncs += 1
            elif SYNC.match(line):
                syncs += 1
    return written, syncs


def timed(binary, folder, contents, linked):
    path = prepare(folder, contents, linked)
    start = time.perf_counter()
    subprocess.run([binary, path, "chosen"], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velmora")
    parser.add_argument("baseline")
    parser.add_argument("--reps", type=int, default=21)
    parser.add_argument("--folder", default=None)
    args = parser.parse_args()
    builds = [os.path.abspath(args.velmora), os.path.abspath(args.baseline)]
    with tempfile.TemporaryDirectory(dir=args.folder) as top:
        folder = os.path.join(top, "etc")
        os.mkdir(folder)
        print(f"{'way':<9}{'size':>6}  {'build':<9}{'written':>10}"
              f"{'syncs':>7}{'median ms':>11}")
        for linked, way in ((False, "replace"), (True, "in place")):
            for size, label in ((1024, "1 KB"), (1 << 20, "1 MB")):
                contents = document(size)
                figures = []
                times = [[], []]
                for i, binary in enumerate(builds):
                    figures.append(traced(binary, folder, contents, linked))
                for _ in range(args.reps):
                    for i, binary in enumerate(builds):
                        times[i].append(timed(binary, folder, contents, linked))
                medians = [statistics.median(t) * 1000 for t in times]
                for i, name in enumerate(("velmora", "baseline")):
                    written, syncs = figures[i]
                    print(f"{way:<9}{label:>6}  {name:<9}{written:>10}"
                          f"{syncs:>7}{medians[i]:>11.2f}")
                ratio = [figures[0][0] / max(figures[1][0], 1),
                         medians[0] / medians[1]]
                print(f"{'':<15}  {'ratio':<9}{ratio[0]:>10.3f}"
                      f"{'':>7}{ratio[1]:>11.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
