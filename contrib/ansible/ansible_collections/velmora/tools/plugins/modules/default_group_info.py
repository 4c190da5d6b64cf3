#!/usr/bin/python
# SPDX-License-Identifier: MIT
# Copyright: (c) 2026 The velmora authors

DOCUMENTATION = r"""
---
module: default_group_info
short_description: Tell the server groups of a cloud-service configuration file and its default
version_added: 1.1.0
description:
  - Asks C(velmora-explain), the read-only companion of C(velmora), for
    the server groups of I(path), in the file's order, and its current
    default, without writing anything anywhere.
  - "The current default is told both ways C(velmora) reads it: the groups
    whose C(Default) reads true, and the one group that C(velmora)
    registers as the default (the first marked, else the smallest name)."
  - Fails, with the companion's reasons and the line C(velmora) would
    print, when the groups cannot be read from the file.
options:
  path:
    description: The configuration file.
    type: path
    required: true
  explain_path:
    description:
      - The C(velmora-explain) binary, as a name looked up on the PATH and
        in the system's binary folders, or as a path. Without it the
        module fails, naming this option.
    type: path
    default: velmora-explain
attributes:
  check_mode:
    support: full
    description: Reads only; the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing.
  platform:
    support: full
    platforms: posix
    description: Linux.
seealso:
  - module: velmora.tools.default_group
requirements:
  - velmora-explain on the managed host
author:
  - The velmora authors (@velmora)
"""

EXAMPLES = r"""
- name: Read the groups of the configuration
  velmora.tools.default_group_info:
    path: /etc/cloud/cloud_config.xml
  register: cloud

- name: Say which group is the default
  ansible.builtin.debug:
    msg: "{{ cloud.default.key }} of {{ cloud.groups | join(', ') }}"
"""

RETURN = r"""
groups:
  description:
    - The groups' names in file order (each once), read in the file's own
      encoding; where a name's bytes do not decode, U+FFFD stands for
      them, and I(groups_base64) holds the bytes.
  returned: success
  type: list
  elements: str
  sample: [eu-west, us-east]
groups_base64:
  description: The same names as the file's own bytes, base64-encoded.
  returned: success
  type: list
  elements: str
  sample: [ZXUtd2VzdA==]
default:
  description: The current default.
  returned: success
  type: dict
  contains:
    marked:
      description: The groups whose C(Default) reads true, in file order.
      type: list
      elements: str
      sample: [us-east]
    key:
      description: The group velmora registers as the default.
      type: str
      sample: us-east
encoding:
  description:
    - The encoding TinyXML reads the file in, as velmora-explain names it
      (C(UTF-8) for a byte-order mark, the declared name, or C(unknown)
      where nothing says).
  returned: success
  type: str
  sample: UTF-8
status:
  description:
    - The status a run of velmora would give for the file alone, whatever
      the group; 0 where it has nothing against it.
  returned: always
  type: int
  sample: 0
reasons:
  description:
    - "Why velmora would refuse the file, each as C(FILE:LINE:COLUMN:
      message) or C(FILE: message)."
  returned: always
  type: list
  elements: str
  sample: []
reason_codes:
  description: The code of each reason, in the same order (see velmora-explain(1)).
  returned: always
  type: list
  elements: str
  sample: []
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.velmora.tools.plugins.module_utils.explain import (
    check_text_options, explain, find_binary, group_names, message, reason_codes, reasons)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            explain_path=dict(type="path", default="velmora-explain"),
        ),
        supports_check_mode=True,
    )
    check_text_options(module, ["path", "explain_path"])
    path = module.params["path"]
    companion = find_binary(module, "explain_path")
    answer = explain(module, companion, path)
    names = group_names(answer)
    status = answer["status"]
    line = answer.get("line") or ""
    if not names:
        module.fail_json(msg=message(answer, line, status), status=status, line=line,
                         reasons=reasons(answer), reason_codes=reason_codes(answer))
    result = dict(changed=False, groups=names, groups_base64=answer.get("groups_base64"),
                  encoding=answer.get("encoding"), status=status, reasons=reasons(answer),
                  reason_codes=reason_codes(answer))
    default = answer.get("default") or {}
    result["default"] = dict(marked=default.get("marked") or [], key=default.get("key"))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
