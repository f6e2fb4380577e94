#!/usr/bin/python
# -*- coding: utf-8 -*-
# The VARO Node on a managed host, through varo-node-activator's headless
# interface. Standard library and ansible-core only.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: varo_node
short_description: Install, rotate the credential of, restart or remove the VARO Node
description:
  - Drives C(varo-node-activator) on the managed host with C(-json), and with C(-dry-run) in check mode.
  - Running a task twice changes nothing the second time; the program decides what needs doing.
  - With I(state=present) on a node installed at the same location with the same credential kind, another
    credential file rotates the credential (with rollback when the node does not connect with it) instead of
    reinstalling; anything else the node lacks (a stopped container, a missing file) is repaired by the install.
  - The credential files must already be on the managed host; only their paths are passed to the program.
options:
  state:
    description: C(present) installs or repairs, C(absent) removes, C(restarted) restarts the services.
    type: str
    choices: [present, absent, restarted]
    default: present
  auth_method:
    description: The credential kind. Defaults to the kind of the file given.
    type: str
    choices: [AUTO_PROVISION, AUTH_INFO_FILE]
  master_key_file:
    description: Path of the master key file on the managed host (C(AUTO_PROVISION)).
    type: path
  auth_info_file:
    description: Path of the device credentials file on the managed host (C(AUTH_INFO_FILE)).
    type: path
  install_location:
    description: Install root; the program's default (or the recorded location) when left out.
    type: path
  auto_start:
    description: Start the containers after the install.
    type: bool
    default: true
  purge_data:
    description: With I(state=absent), also delete the node's operation data (the root's data directory and system-agent/varo-data).
    type: bool
    default: false
  wait:
    description: Seconds to wait for another run's lock before failing with E9004.
    type: int
    default: 0
  binary:
    description: The program. Default the packaged C(/usr/sbin/varo-node-activator), else the one on PATH.
    type: path
author:
  - VARO Node Activator maintainers
"""

EXAMPLES = r"""
- name: The node runs with this master key
  varo_node:
    state: present
    master_key_file: /root/masterKey.bin

- name: Rotate to new device credentials, waiting up to two minutes for another run
  varo_node:
    auth_info_file: /root/device-2027.bin
    wait: 120

- name: Remove the node and its data
  varo_node:
    state: absent
    purge_data: true
"""

RETURN = r"""
actions:
  description: What was (or in check mode would be) done, in order; each has a stable C(id) and a C(text).
  returned: always
  type: list
  elements: dict
status:
  description: The node's state after the run, as C(varo-node-activator -status -json) prints it.
  returned: always
  type: dict
code:
  description: The program's error code (for example E5005) when the run failed.
  returned: failure
  type: str
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

PACKAGED_BINARY = "/usr/sbin/varo-node-activator"
# The id of the action the program reports when the installed credential
# would be replaced.
REPLACE_CREDENTIAL = "credential.replace"


def replaces_credential(result):
    return any(a.get("id") == REPLACE_CREDENTIAL for a in result["actions"])


class Program:
    def __init__(self, module, binary):
        self.module = module
        self.binary = binary

    def status(self):
        rc, out, err = self.module.run_command([self.binary, "-status", "-json"])
        try:
            return json.loads(out)
        except ValueError:
            self.module.fail_json(msg="varo-node-activator -status printed no JSON", rc=rc, stderr=err)

    def run(self, args, dry_run):
        """Runs one operation; its result object. Fails the task on an error."""
        cmd = [self.binary] + args + ["-json"]
        if dry_run:
            cmd.append("-dry-run")
        elif self.module.params["wait"] > 0:
            cmd += ["-wait", str(self.module.params["wait"])]
        rc, out, err = self.module.run_command(cmd)
        try:
            result = json.loads(out)
        except ValueError:
            self.module.fail_json(msg="varo-node-activator printed no JSON result", rc=rc, stderr=err)
        error = result.get("error")
        # 0: done or nothing to do; 2: a dry run that would change something.
        if error or rc not in (0, 2) or (rc == 2 and not dry_run):
            error = error or {"code": "", "message": "varo-node-activator exited with status %d" % rc}
            self.module.fail_json(msg=error["message"], code=error["code"], rc=rc, changed=result.get("changed", False),
                                  actions=result.get("actions", []), status=result.get("status", {}), stderr=err)
        return result


def credential_config(module):
    """The program's install file for the task's settings; its path."""
    p = module.params
    method = p["auth_method"] or ("AUTH_INFO_FILE" if p["auth_info_file"] else "AUTO_PROVISION")
    if method == "AUTH_INFO_FILE" and not p["auth_info_file"]:
        module.fail_json(msg="auth_method AUTH_INFO_FILE needs auth_info_file")
    if method == "AUTO_PROVISION" and not p["master_key_file"]:
        module.fail_json(msg="auth_method AUTO_PROVISION needs master_key_file")
    config = {"AuthMethod": method, "AutoStart": p["auto_start"]}
    if p["master_key_file"]:
        config["MasterKeyFile"] = p["master_key_file"]
    if p["auth_info_file"]:
        config["AuthInfoFile"] = p["auth_info_file"]
    if p["install_location"]:
        config["InstallLocation"] = p["install_location"]
    # Paths only: the file holds no secret.
    path = os.path.join(module.tmpdir, "varo-node.json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(config, f)
    return path, method


def present(module, program):
    config, method = credential_config(module)
    check = module.check_mode
    location = module.params["install_location"]
    status = program.status()
    same_node = (status.get("installed") and status.get("auth_method") == method
                 and (not location or os.path.normpath(location) == status.get("install_location")))
    if not same_node:
        return program.run(["-install-config", config], check)
    planned = program.run(["-install-config", config], True)
    if not planned["changed"] or (check and not replaces_credential(planned)):
        return planned
    if not replaces_credential(planned):
        return program.run(["-install-config", config], False)
    # Another credential of the same kind: rotated with rollback, then
    # whatever else the node lacks is repaired (usually nothing).
    rotated = program.run(["-update-credentials", config], check)
    if check:
        return rotated
    repaired = program.run(["-install-config", config], False)
    return {"changed": rotated["changed"] or repaired["changed"],
            "actions": rotated["actions"] + repaired["actions"],
            "status": repaired["status"]}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent", "restarted"]),
            auth_method=dict(type="str", choices=["AUTO_PROVISION", "AUTH_INFO_FILE"]),
            master_key_file=dict(type="path"),
            auth_info_file=dict(type="path"),
            install_location=dict(type="path"),
            auto_start=dict(type="bool", default=True),
            purge_data=dict(type="bool", default=False),
            wait=dict(type="int", default=0),
            binary=dict(type="path"),
        ),
        required_if=[("state", "present", ("master_key_file", "auth_info_file"), True)],
        supports_check_mode=True,
    )
    binary = module.params["binary"]
    if not binary:
        binary = PACKAGED_BINARY if os.access(PACKAGED_BINARY, os.X_OK) else \
            module.get_bin_path("varo-node-activator", required=True)
    program = Program(module, binary)

    state = module.params["state"]
    if state == "present":
        result = present(module, program)
    elif state == "absent":
        result = program.run(["-remove"] + (["-purge"] if module.params["purge_data"] else []), module.check_mode)
    else:
        result = program.run(["-restart"], module.check_mode)
    module.exit_json(changed=result["changed"], actions=result["actions"], status=result["status"])


if __name__ == "__main__":
    main()
