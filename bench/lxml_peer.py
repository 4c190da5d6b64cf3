#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The edit that velmora makes, made with lxml (libxml2) and saved as
durably: into a file beside the real one, synced, renamed over it, and the
folder synced.

    lxml_peer.py CONFIG GROUP
"""
import os
import sys
import tempfile

from lxml import etree


def main():
    path, name = sys.argv[1], sys.argv[2]
    tree = etree.parse(path)
    for group in tree.getroot().iterchildren("SERVER_GROUP"):
        group.set("Default", "1" if group.get("Name") == name else "0")
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".peer-")
    with os.fdopen(fd, "wb") as out:
        tree.write(out, encoding=tree.docinfo.encoding, xml_declaration=True)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder_fd)
    os.close(folder_fd)


if __name__ == "__main__":
    main()
