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
    I(server_group) carry C(Default="1") and every other group
    C(Default="0").
  - Reports C(changed) only when the file's contents changed, so that a
    second run on the same host is C(ok).
  - "Asks C(velmora-explain), the read-only companion of C(velmora) built
    from the same code, what the run does and why. A failure's message is
    the companion's reasons, each as C(FILE:LINE:COLUMN: message) where it
    names a place in the file, followed by the line that C(velmora)
    printed; the status is C(velmora)'s (2, 3 or 5)."
  - In check mode the file is left as it is, and nothing is written
    anywhere. The outcome, the status, the line and the reasons are the
    companion's prediction, and so is the diff (the bytes a run would
    save). Where the companion cannot tell, because what decides the
    outcome cannot be known before the run (another program holds the
    file's lock now, or an interrupted save's copy lies beside it), check
    mode says so in a warning, with the companion's reasons, and returns
    status 1.
  - "What check mode cannot foresee: a change made to the file between
    check mode and the run, and anything that the companion reports it
    cannot know (see velmora-explain(1))."
options:
  path:
    description: The configuration file.
    type: path
    required: true
  server_group:
    description:
      - The name of the group to make the default, byte for byte. It must
        not be empty.
      - The alias I(group) is deprecated and will be removed in 2.0.0, since
        in other modules (M(ansible.builtin.copy), M(community.general.xml))
        it means the file's Unix group.
    type: str
    required: true
    aliases: [group]
    version_added: 1.1.0
  backup:
    description:
      - Before the file changes, copy it beside itself as
        C(PATH.PID.YYYY-MM-DD@HH:MM:SS~), with its mode, times and, where
        the user may give it, its owner, and return the copy's path as
        I(backup_file).
      - No copy is made when the file would not change, nor in check mode;
        check mode fails where the copy could not be made.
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
  explain_path:
    description:
      - The C(velmora-explain) binary, installed beside C(velmora), as a
        name looked up on the PATH and in the system's binary folders, or
        as a path. Without it the module fails, naming this option.
    type: path
    default: velmora-explain
    version_added: 1.1.0
attributes:
  check_mode:
    support: full
    description: Takes the prediction of C(velmora-explain), which writes nothing.
  diff_mode:
    support: full
    description:
      - Shows the file before and after, in check mode too, each read in
        the file's own encoding (ISO-8859-1, windows-1252, UTF-8, ...).
  platform:
    support: full
    platforms: posix
    description: Linux.
notes:
  - C(velmora) and C(velmora-explain) take no options beyond the
    companion's own C(--json) and C(--print); the module passes the path
    and the group as they are, with no C(~) or C($VARIABLE) expanded.
  - The file is never written by the module itself. C(velmora) replaces it
    safely; see velmora(1).
seealso:
  - module: velmora.tools.default_group_info
requirements:
  - velmora and velmora-explain on the managed host
author:
  - The velmora authors (@velmora)
"""

EXAMPLES = r"""
- name: Make us-east the default server group
  velmora.tools.default_group:
    path: /etc/cloud/cloud_config.xml
    server_group: us-east

- name: The same, with a copy of the file as it was, as another user
  velmora.tools.default_group:
    path: /srv/cloud/cloud_config.xml
    server_group: us-east
    backup: true
    executable: /opt/velmora/bin/velmora
    explain_path: /opt/velmora/bin/velmora-explain
  become: true
  become_user: cloud
"""

RETURN = r"""
status:
  description:
    - The exit status of velmora, or in check mode the one the run would
      give.
    - In check mode, 1 where the companion cannot tell (another program
      holds the file's lock now); check mode then warns, with the
      companion's reasons, and does not fail.
  returned: when velmora ran, or in check mode would have run
  type: int
  sample: 0
line:
  description: The line that velmora printed (or would print), empty on success.
  returned: when velmora ran, or in check mode would have run
  type: str
  sample: zeph_set_xml_default_group_name return code=5
reasons:
  description:
    - "Why the run fails (or would), as C(velmora-explain) tells it, each
      as C(FILE:LINE:COLUMN: message) or C(FILE: message)."
  returned: on failure, and in check mode where the companion cannot tell
  type: list
  elements: str
  sample: ["/etc/cloud/cloud_config.xml:3:37: a tab inside an attribute value is read as a space: write it as &#9;"]
reason_codes:
  description:
    - The code of each reason, in the same order, as velmora-explain(1)
      lists them (C(no-such-group), C(not-writable), C(break-in-value),
      ...); unlike the messages, they stay as they are.
  returned: on failure, and in check mode where the companion cannot tell
  type: list
  elements: str
  sample: [break-in-value]
backup_file:
  description: The copy of the file as it was before it changed.
  returned: when I(backup) is true and the file changed
  type: str
  sample: /etc/cloud/cloud_config.xml.2981.2026-12-24@10:42:07~
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.velmora.tools.plugins.module_utils.explain import (
    check_text_options, decode, explain, find_binary, message, printed, read_file,
    reason_codes, reasons, run)


def why_no_backup(path):
    """The module's own copy of the file goes beside it."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.access(folder, os.W_OK | os.X_OK, effective_ids=True):
        return "%s cannot be backed up: its folder is not writable by this user" % path
    return None


def fail(module, answer, status, line):
    module.fail_json(msg=message(answer, line, status), status=status, line=line,
                     reasons=reasons(answer), reason_codes=reason_codes(answer), changed=False)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            server_group=dict(
                type="str", required=True, aliases=["group"],
                deprecated_aliases=[dict(name="group", version="2.0.0",
                                         collection_name="velmora.tools")]),
            backup=dict(type="bool", default=False),
            executable=dict(type="path", default="velmora"),
            explain_path=dict(type="path", default="velmora-explain"),
        ),
        supports_check_mode=True,
    )
    check_text_options(module, ["path", "server_group", "executable", "explain_path"])
    path = module.params["path"]
    group = module.params["server_group"]
    velmora = find_binary(module, "executable")
    companion = find_binary(module, "explain_path")

    before = read_file(path)
    answer = explain(module, companion, path, group, with_print=module.check_mode and module._diff)
    predicted = answer["status"]
    change = answer.get("change") or {}
    changes = predicted in (0, 1) and change.get("already") is False
    if module.check_mode and predicted not in (0, 1):
        fail(module, answer, predicted, answer.get("line") or "")
    if changes and module.params["backup"] and why_no_backup(path):
        module.fail_json(msg=why_no_backup(path), changed=False)

    if module.check_mode:
        result = dict(status=predicted, line="", changed=changes)
        if predicted == 1:
            result.update(reasons=reasons(answer), reason_codes=reason_codes(answer))
            unknown = ", ".join((answer.get("save") or {}).get("unknown") or [])
            module.warn("check mode cannot tell how the run on %s ends: %s"
                        % (path, "; ".join(reasons(answer)) or "it depends on " + unknown))
        after = printed(answer)
    else:
        backup_file = module.backup_local(path) if changes and module.params["backup"] else None
        status, out, _ = run(module, [velmora, path, group])
        line = out.decode("utf-8", "replace").strip()
        if status != 0:
            if backup_file:
                os.unlink(backup_file)  # every byte of the file is kept
            if status != predicted and predicted != 1:
                # The file changed after the companion read it: its reasons
                # are not this run's, and velmora's line stands alone. Where
                # it could not tell (another program's lock), its reasons
                # say what may have been.
                answer = dict(file=path, reasons=[])
            fail(module, answer, status, line)
        after = read_file(path)
        changed = before != after if before is not None and after is not None else changes
        result = dict(status=0, line="", changed=changed)
        if backup_file and changed:
            result["backup_file"] = backup_file
        elif backup_file:
            os.unlink(backup_file)

    if module._diff and result["changed"] and before is not None and after is not None:
        encoding = answer.get("encoding")
        result["diff"] = dict(before_header=path, after_header=path,
                              before=decode(before, encoding), after=decode(after, encoding))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
