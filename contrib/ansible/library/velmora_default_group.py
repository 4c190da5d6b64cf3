#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Ansible module: choose the default server group of a cloud-service
configuration file with velmora, reporting a change only when the file's
contents changed."""

import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
---
module: velmora_default_group
short_description: Choose the default server group of a cloud-service configuration file
description:
  - Runs C(velmora) on I(path) so that exactly the server groups named
    I(group) carry C(Default="1") and every other group C(Default="0").
  - Reports C(changed) only when the file's contents changed, so that a
    second run on the same host is C(ok).
  - In check mode, runs C(velmora) on a copy of the file and reports what
    would change; the file itself is not touched. Diff mode shows the file
    before and after.
  - Fails with the line that C(velmora) printed and its exit status when
    the file cannot be loaded, no group bears the name (2), the group-name
    list is empty (3) or the file cannot be saved (5).
options:
  path:
    description: The configuration file.
    type: path
    required: true
  group:
    description: The name of the group to make the default, byte for byte.
    type: str
    required: true
requirements:
  - velmora on the managed host's PATH
"""

EXAMPLES = r"""
- name: Make us-east the default server group
  velmora_default_group:
    path: /etc/cloud/cloud_config.xml
    group: us-east
"""

RETURN = r"""
status:
  description: The exit status of velmora.
  returned: always
  type: int
line:
  description: The line that velmora printed, empty on success.
  returned: always
  type: str
"""


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def run_velmora(module, binary, path, group):
    status, out, _ = module.run_command([binary, path, group],
                                        errors="surrogate_then_replace")
    return status, out.strip()


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            group=dict(type="str", required=True),
        ),
        supports_check_mode=True,
    )
    path = module.params["path"]
    group = module.params["group"]
    binary = module.get_bin_path("velmora", required=True)

    try:
        before = read_bytes(path)
    except OSError:
        before = None  # velmora tells what is wrong with it
    if module.check_mode and before is not None:
        # velmora has no dry run: it runs on a copy, and the file stays.
        folder = tempfile.mkdtemp()
        try:
            copy = os.path.join(folder, os.path.basename(path))
            shutil.copyfile(path, copy)
            status, line = run_velmora(module, binary, copy, group)
            after = read_bytes(copy)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    else:
        status, line = run_velmora(module, binary, path, group)
        after = read_bytes(path) if status == 0 else before

    result = dict(status=status, line=line, changed=False)
    if status != 0:
        module.fail_json(msg=line or "velmora exited with %d" % status, **result)
    result["changed"] = before != after
    if module._diff and result["changed"]:
        result["diff"] = dict(
            before_header=path,
            after_header=path,
            before=before.decode("utf-8", "replace"),
            after=after.decode("utf-8", "replace"),
        )
    module.exit_json(**result)


if __name__ == "__main__":
    main()
