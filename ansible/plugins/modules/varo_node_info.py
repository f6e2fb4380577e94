#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: VARO Node Activator maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: varo_node_info
short_description: The VARO Node's state and the host's readiness, without changing anything
version_added: 1.0.0
description:
  - Runs C(varo-node-activator -status -json) and, with I(check=true), C(-check -json) on the managed host.
  - Both are read-only; the module never changes the node, in check mode or not.
  - A node that is not installed, stopped or degraded is reported, not a failure; the task fails only when the
    program cannot be run or prints no JSON.
author:
  - VARO Node Activator maintainers (@varo-node)
requirements:
  - C(varo-node-activator) installed on the managed host.
  - Root on the managed host (C(become=true)).
  - Python 3.6 or later on the managed host.
notes:
  - A pending rollback of a cut-off credential update is reported in RV(status.recovery_pending) by programs that
    know it; it is done by the boot-time recovery or the next changing run.
seealso:
  - module: varo.node.varo_node
attributes:
  check_mode:
    support: full
    description: The module changes nothing in either mode.
  diff_mode:
    support: none
    description: Nothing changes, so there is no difference to show.
  platform:
    support: full
    platforms: posix
    description: Linux x86-64 devices with Docker.
  facts:
    support: full
    description: With I(as_facts=true) the result is also set as RV(ansible_facts.varo_node).
options:
  check:
    description: Also run the program's readiness checks (C(-check -json)).
    type: bool
    default: false
  as_facts:
    description: Also return the result as the fact C(varo_node).
    type: bool
    default: false
  binary:
    description:
      - The program. Default C(/usr/sbin/varo-node-activator), else C(varo-node-activator) on the search path.
    type: path
"""

EXAMPLES = r"""
- name: The node's state and the host's readiness
  varo.node.varo_node_info:
    check: true
  become: true
  register: node

- name: Stop here unless the node runs and is connected
  ansible.builtin.assert:
    that:
      - node.status.service_status == 'Running'
      - node.status.cloud_connected
    fail_msg: "{{ inventory_hostname }}: {{ node.status.service_status }}"

- name: As facts, for later plays and templates
  varo.node.varo_node_info:
    as_facts: true
  become: true
"""

RETURN = r"""
status:
  description: The node's state, as C(varo-node-activator -status -json) prints it.
  returned: always
  type: dict
  sample: {"installed": true, "service_status": "Running", "cloud_connected": true, "device_id": "02000ad50001"}
status_exit:
  description: Exit status of C(-status) (0 running, 3 degraded or stopped, 4 not installed, 1 unreadable).
  returned: always
  type: int
  sample: 0
credential_fingerprint:
  description: SHA-256 of the credential file the node uses; null when not installed.
  returned: always
  type: str
  sample: sha256:8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4
checks:
  description: The program's readiness checks, as C(-check -json) prints them.
  returned: when I(check=true)
  type: dict
checks_passed:
  description: Whether every readiness check passed (C(-check) exited 0).
  returned: when I(check=true)
  type: bool
  sample: true
ansible_facts:
  description: The same result as the fact C(varo_node).
  returned: when I(as_facts=true)
  type: dict
  contains:
    varo_node:
      description: RV(status), RV(credential_fingerprint) and, with I(check=true), RV(checks) and RV(checks_passed).
      type: dict
      returned: when I(as_facts=true)
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varo.node.plugins.module_utils.varo_node import (
    Program, installed_fingerprint, require_root)

# -status exits 1 when the node's state cannot be read; its JSON says why.
STATUS_UNREADABLE = 1


def main():
    module = AnsibleModule(
        argument_spec=dict(
            check=dict(type="bool", default=False),
            as_facts=dict(type="bool", default=False),
            binary=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    require_root(module)
    program = Program(module)
    rc, status, dummy = program.run_json(["-status", "-json"])
    info = dict(status=status, status_exit=rc, credential_fingerprint=installed_fingerprint(status))
    if rc == STATUS_UNREADABLE and status.get("error"):
        module.warn("the node's state could not be read: %s" % status["error"])
    if module.params["check"]:
        check_rc, checks = program.check()
        info.update(checks=checks, checks_passed=check_rc == 0)
    output = dict(changed=False, **info)
    if module.params["as_facts"]:
        output["ansible_facts"] = {"varo_node": info}
    module.exit_json(**output)


if __name__ == "__main__":
    main()
