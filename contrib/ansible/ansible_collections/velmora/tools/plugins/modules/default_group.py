#!/usr/bin/python
# SPDX-License-Identifier: MIT
# Copyright: (c) 2026 The velmora authors

DOCUMENTATION = r"""
---
module: default_group
short_description: Choose the default server group of a cloud-service configuration file
version_added: 1.0.0
description:
  - Runs C(velmora) on I(path) so that exactly the server groups named
    I(group) carry C(Default="1") and every other group C(Default="0").
  - Reports C(changed) only when the file's contents changed, so that a
    second run on the same host is C(ok).
  - Fails with the line that C(velmora) printed and its exit status when
    the file cannot be loaded, no group bears the name (2), the group-name
    list is empty (3) or the file cannot be saved (5). The message says
    so first when the file is missing, cannot be read, or cannot be
    written by the user the module runs as.
  - In check mode the file is left as it is. C(velmora) runs on a copy,
    which tells what the contents would become and which of the outcomes
    that depend on the contents (2, 3, and 5 for a print that would not
    read back) the run would give. The outcomes that depend on the file
    itself are then predicted from the file, as the user the module runs
    as, with the rules C(velmora) follows; check mode fails with the line
    and status the run would give where it would fail.
  - "Predicted: a missing file, one that cannot be read or is not a
    regular file (2); an immutable or append-only file, a file on a
    read-only file system, and a file the user may not write, whether its
    contents would change or not (5; root may write a file without write
    bits, and then the run succeeds); a file capability that the user
    could not set again after the write (5); with I(backup), a folder in
    which the user cannot make the copy."
  - "A folder the user cannot write needs no prediction: C(velmora) then
    rewrites the file in place, and the run succeeds as the copy's run
    says."
  - "What check mode cannot foresee: another program that holds the
    file's lock past the ten seconds C(velmora) waits (5); a disk or
    quota that is full when the file is written (5); a change made to
    the file between check mode and the run; anything else that fails
    while the file is written (an I/O error)."
options:
  path:
    description: The configuration file.
    type: path
    required: true
  group:
    description: The name of the group to make the default, byte for byte.
    type: str
    required: true
  backup:
    description:
      - Before the file changes, copy it beside itself as
        C(PATH.PID.YYYY-MM-DD@HH:MM:SS~), with its mode, times and, where
        the user may give it, its owner, and return the copy's path as
        I(backup_file).
      - No copy is made when the file would not change, nor in check mode.
    type: bool
    default: false
  executable:
    description:
      - The C(velmora) binary, as a name looked up on the PATH and in the
        system's binary folders, or as a path.
      - Name it where the user the module runs as does not have it on the
        PATH, as under C(become), when sudo's C(secure_path) leaves out the
        folder that holds it.
    type: path
    default: velmora
attributes:
  check_mode:
    support: full
    description: Predicts the run's outcome from a copy and from the file itself; see above for what it cannot foresee.
  diff_mode:
    support: full
    description: Shows the file before and after, in check mode too.
  platform:
    support: full
    platforms: posix
    description: Linux.
notes:
  - C(velmora) takes no options; the module passes it the path and the
    group, nothing else.
  - The file is never written by the module itself. C(velmora) replaces it
    safely; see velmora(1).
requirements:
  - velmora on the managed host
author:
  - The velmora authors (@velmora)
"""

EXAMPLES = r"""
- name: Make us-east the default server group
  velmora.tools.default_group:
    path: /etc/cloud/cloud_config.xml
    group: us-east

- name: The same, with a copy of the file as it was, as another user
  velmora.tools.default_group:
    path: /srv/cloud/cloud_config.xml
    group: us-east
    backup: true
    executable: /opt/velmora/bin/velmora
  become: true
  become_user: cloud
"""

RETURN = r"""
status:
  description: The exit status of velmora, or in check mode the one the run would give.
  returned: when velmora ran, or in check mode would have run
  type: int
  sample: 0
line:
  description: The line that velmora printed (or would print), empty on success.
  returned: when velmora ran, or in check mode would have run
  type: str
  sample: zeph_set_xml_default_group_name return code=5
backup_file:
  description: The copy of the file as it was before it changed.
  returned: when I(backup) is true and the file changed
  type: str
  sample: /etc/cloud/cloud_config.xml.2981.2026-12-24@10:42:07~
"""

import errno
import fcntl
import os
import pwd
import stat
import struct
import tempfile

from ansible.module_utils.basic import AnsibleModule

# velmora's lines for the outcomes check mode predicts without it: the
# check's, for a file it cannot load, and the update's, for one it cannot
# save.
CHECK_FAILED = "check_group_name return code=2"
SAVE_FAILED = "zeph_set_xml_default_group_name return code=5"

# What lsattr reads: FS_IOC_GETFLAGS is _IOR('f', 1, long), and the kernel
# fills an int.
FS_IOC_GETFLAGS = (2 << 30) | (struct.calcsize("l") << 16) | (ord("f") << 8) | 1
FS_IMMUTABLE_FL = 0x10
FS_APPEND_FL = 0x20
CAP_CHOWN = 0
CAP_FOWNER = 3
CAP_FSETID = 4
CAP_SETFCAP = 31


class Unreadable(Exception):
    """The file cannot be read; velmora's check fails on it too."""


def read_file(path):
    # Non-blocking and checked to be a regular file: a FIFO is never
    # waited on, and velmora refuses anything else.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise Unreadable("does not exist")
        raise Unreadable("cannot be read: %s" % os.strerror(error.errno))
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Unreadable("is not a regular file")
    with os.fdopen(fd, "rb") as stream:
        try:
            return stream.read()
        except OSError as error:
            raise Unreadable("cannot be read: %s" % os.strerror(error.errno))


def inode_flags(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return 0
    try:
        buffer = bytearray(struct.calcsize("l"))
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, buffer)
        return struct.unpack_from("i", buffer)[0]
    except OSError:
        return 0  # a file system without flags
    finally:
        os.close(fd)


def user_name():
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return "uid %d" % os.geteuid()


def has_effective_capability(number):
    try:
        with open("/proc/self/status") as status:
            for entry in status:
                if entry.startswith("CapEff:"):
                    return bool(int(entry.split()[1], 16) >> number & 1)
    except (OSError, ValueError):
        pass
    return os.geteuid() == 0


def can_set_capabilities():
    return has_effective_capability(CAP_SETFCAP)


def rewritten_in_place(path, info):
    """Whether velmora would rewrite the file in place rather than swap in
    a new one: a second hard link, a folder the user cannot write, or an
    owner that a new file of this user's could not have."""
    folder = os.path.dirname(os.path.abspath(path))
    if info.st_nlink > 1:
        return True
    if not os.access(folder, os.W_OK | os.X_OK, effective_ids=True):
        return True
    if inode_flags(folder) & FS_APPEND_FL:
        return True
    return os.geteuid() != info.st_uid and not has_effective_capability(CAP_CHOWN)


def set_id_bits_lost(info):
    """Whether a write by this user clears set-id bits that it could not
    give back, which velmora answers with 5 before writing anything."""
    mode = info.st_mode
    if not mode & (stat.S_ISUID | stat.S_ISGID) or has_effective_capability(CAP_FSETID):
        return False
    member = info.st_gid == os.getegid() or info.st_gid in os.getgroups()
    set_gid_cleared = bool(mode & stat.S_ISGID) and (bool(mode & stat.S_IXGRP) or not member)
    if not mode & stat.S_ISUID and not set_gid_cleared:
        return False
    if os.geteuid() != info.st_uid and not has_effective_capability(CAP_FOWNER):
        return True
    return set_gid_cleared and not member


def has_capability(path):
    try:
        os.getxattr(path, "security.capability")
        return True
    except OSError:
        return False


def why_not_saved(path, changes):
    """Why velmora would give 5 on the file itself, or None.

    Its save asks whether the file takes writes before it compares the
    contents, so a file that already holds the result fails as well.
    """
    flags = inode_flags(path)
    if flags & FS_APPEND_FL:
        return "is append-only"
    # velmora asks the same question: faccessat with the effective ids,
    # which answers for the permissions, the immutable flag and a
    # read-only mount, and lets root write a file without write bits.
    if not os.access(path, os.W_OK, effective_ids=True):
        if flags & FS_IMMUTABLE_FL:
            return "is immutable"
        try:
            if os.statvfs(path).f_flag & os.ST_RDONLY:
                return "is on a read-only file system"
        except OSError:
            pass
        return "is not writable by %s" % user_name()
    # The write clears a file capability, and velmora gives 5 before
    # writing when it could not set it again.
    if changes and has_capability(path) and not can_set_capabilities():
        return "has a file capability that %s could not set again" % user_name()
    info = os.stat(path)
    if changes and rewritten_in_place(path, info) and set_id_bits_lost(info):
        return "has set-id bits that %s could not set again" % user_name()
    return None


def why_no_backup(path):
    folder = os.path.dirname(os.path.abspath(path))
    if not os.access(folder, os.W_OK | os.X_OK, effective_ids=True):
        return "cannot be backed up: its folder is not writable by %s" % user_name()
    return None


def find_velmora(module):
    name = module.params["executable"]
    if os.sep not in name:
        return module.get_bin_path(name, required=True)
    if not (os.path.isfile(name) and os.access(name, os.X_OK)):
        module.fail_json(msg="%s is not an executable file" % name)
    return name


def run_velmora(module, binary, path, group):
    status, out, _ = module.run_command([binary, path, group], errors="surrogate_then_replace")
    return status, out.strip()


def run_on_copy(module, binary, path, before, group):
    """velmora's status, line and result on a copy of the file."""
    with tempfile.TemporaryDirectory(prefix="velmora-check-") as folder:
        copy = os.path.join(folder, os.path.basename(path))
        with open(copy, "wb") as stream:
            stream.write(before)
        status, line = run_velmora(module, binary, copy, group)
        with open(copy, "rb") as stream:
            return status, line, stream.read()


def fail(module, path, status, line, reason=None):
    message = line or "velmora exited with %d" % status
    if reason:
        message = "%s %s (%s)" % (path, reason, message)
    module.fail_json(msg=message, status=status, line=line, changed=False)


def fail_run(module, path, status, line):
    """Fails with what velmora (on the file or on its copy) gave."""
    fail(module, path, status, line, why_not_saved(path, True) if status == 5 else None)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            group=dict(type="str", required=True),
            backup=dict(type="bool", default=False),
            executable=dict(type="path", default="velmora"),
        ),
        supports_check_mode=True,
    )
    path = module.params["path"]
    group = module.params["group"]
    binary = find_velmora(module)

    try:
        before = read_file(path)
    except Unreadable as unreadable:
        if module.check_mode:
            fail(module, path, 2, CHECK_FAILED, str(unreadable))
        status, line = run_velmora(module, binary, path, group)
        if status != 0:
            fail(module, path, status, line, str(unreadable))
        before = None  # readable by velmora after all: changed meanwhile

    changes = False
    if before is not None and (module.check_mode or module.params["backup"]):
        # velmora has no dry run: it runs on a copy, which tells the new
        # contents and every outcome that the contents decide; what the
        # file itself would make of the run is predicted from it.
        status, line, after = run_on_copy(module, binary, path, before, group)
        reason = why_not_saved(path, after != before) if status == 0 else None
        if module.check_mode and status != 0:
            fail_run(module, path, status, line)
        if module.check_mode and reason:
            fail(module, path, 5, SAVE_FAILED, reason)
        # The real run is left to velmora, which tells what it did.
        changes = status == 0 and reason is None and after != before

    backup_file = None
    if changes and module.params["backup"]:
        reason = why_no_backup(path)
        if reason:
            module.fail_json(msg="%s %s" % (path, reason), changed=False)
        if not module.check_mode:
            backup_file = module.backup_local(path)

    if not module.check_mode:
        status, line = run_velmora(module, binary, path, group)
        if status != 0:
            if backup_file:
                os.unlink(backup_file)  # every byte of the file is kept
            fail_run(module, path, status, line)
        try:
            after = read_file(path)
        except Unreadable:
            after = None

    result = dict(status=0, line="", changed=before != after)
    if backup_file:
        if result["changed"]:
            result["backup_file"] = backup_file
        else:
            os.unlink(backup_file)
    if module._diff and result["changed"] and before is not None and after is not None:
        result["diff"] = dict(
            before_header=path,
            after_header=path,
            before=before.decode("utf-8", "replace"),
            after=after.decode("utf-8", "replace"),
        )
    module.exit_json(**result)


if __name__ == "__main__":
    main()
