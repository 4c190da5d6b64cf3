#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whether velmora-explain's prediction is what velmora then does, over a
corpus of XML files. Not run in CI.

    bench/explain_agrees.py BUILD FOLDER_OR_LIST [--nobody]

For each file (a FOLDER is searched for *.xml, a LIST names one a line),
twice: as it is, and made a configuration (its root element, as the text
holds it, inside an NQ_CLOUD beside a group "x", its prolog and what
follows kept). Each time, on a fresh copy, velmora-explain CONFIG x and
then velmora CONFIG x: the statuses must agree, and where velmora saves,
the companion's --print must be the bytes it saved. With --nobody both
run as nobody on a copy of nobody's. Prints the tally of statuses and
first reasons, and each difference; fails on one.
"""
import collections
import os
import pathlib
import re
import subprocess
import sys
import tempfile

PROLOG = re.compile(
    rb"\s*(<\?.*?\?>|<!--.*?-->|<!DOCTYPE[^\[>]*(\[.*?\])?\s*>)", re.S)


def as_configuration(data):
    """The file's root inside NQ_CLOUD, beside a group named x."""
    start = 0
    while True:
        found = PROLOG.match(data, start)
        if not found or found.end() == start:
            break
        start = found.end()
    end = data.rfind(b">")
    if end < start:
        return None
    return (data[:start] + b'<NQ_CLOUD><SERVER_GROUP Name="x"/>' +
            data[start:end + 1] + b"</NQ_CLOUD>" + data[end + 1:])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1])
    source = pathlib.Path(sys.argv[2])
    nobody = "--nobody" in sys.argv[3:]
    files = (sorted(str(p) for p in source.rglob("*.xml"))
             if source.is_dir() else source.read_text().split("\n"))
    before = (["setpriv", "--reuid=nobody", "--regid=nogroup",
               "--clear-groups"] if nobody else [])
    tally = collections.Counter()
    differences = 0
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o777)
        path = os.path.join(work, "config.xml")

        def fresh(data):
            with open(path, "wb") as out:
                out.write(data)
            if nobody:
                os.chown(path, 65534, 65534)

        def run(program, *args):
            return subprocess.run(before + [str(build / program), *args],
                                  capture_output=True, check=False)

        for name in filter(None, files):
            data = pathlib.Path(name).read_bytes()
            for variant in filter(None, (data, as_configuration(data))):
                fresh(variant)
                explained = run("velmora-explain", "--json", path, "x")
                printed = run("velmora-explain", "--print", path, "x")
                ran = run("velmora", path, "x")
                saved = pathlib.Path(path).read_bytes()
                reason = re.search(rb'"code":"([a-z-]*)"', explained.stdout)
                tally[(explained.returncode,
                       reason.group(1).decode() if reason else "")] += 1
                if explained.returncode != ran.returncode or (
                        ran.returncode == 0 and printed.stdout != saved):
                    differences += 1
                    print(f"differs: {name}: velmora-explain "
                          f"{explained.returncode}, velmora {ran.returncode}")
    print(f"{sum(tally.values())} runs, {differences} differences")
    for (status, reason), count in tally.most_common():
        print(f"  {count:6d}  {status} {reason}")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
