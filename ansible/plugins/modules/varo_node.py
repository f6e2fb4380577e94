#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: VARO Node Activator maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: varo_node
short_description: Install, re-credential, restart or remove the VARO Node
version_added: 1.0.0
description:
  - Drives C(varo-node-activator) on the managed host through its headless interface, one program call per task
    (C(-install-config), C(-restart) or C(-remove), always with C(-json)).
  - With I(state=present) the program converges the node in one run under its lock; on a node installed at the same
    location with another credential (of either kind) it switches the credential with rollback when the node does
    not connect with it, then repairs whatever else differs (a stopped container, a missing file).
  - Running a task twice changes nothing the second time; the program decides what needs doing.
  - The credential files must already be on the managed host; only their paths are passed to the program.
author:
  - VARO Node Activator maintainers (@varo-node)
requirements:
  - C(varo-node-activator) installed on the managed host (the Debian package puts it in C(/usr/sbin)).
  - Root on the managed host (C(become=true)).
  - Python 3.6 or later on the managed host.
notes:
  - Check mode runs the program with C(-dry-run), which changes nothing on the node, and reports what it would do.
  - Diff mode adds one read-only C(-status -json) call before the operation, for the state before.
  - The pass phrase in I(passphrase) reaches the program in its environment (C(DEVICE_SS)), never on its command line.
  - A credential update that the node agent rejects is rolled back by the program; the task then fails with the
    program's coded error and lists every step taken in RV(actions).
seealso:
  - module: varo.node.varo_node_info
  - name: varo-node-activator(8)
    description: The program's manual page, with its action ids and error codes.
    link: https://docs.varo.example/varo/docs/Introduction
attributes:
  check_mode:
    support: full
    description: Runs the program with C(-dry-run); nothing on the node changes.
  diff_mode:
    support: full
    description: Before and after of installed, location, credential kind, credential fingerprint and service status.
  platform:
    support: full
    platforms: posix
    description: Linux x86-64 devices with Docker.
options:
  state:
    description:
      - V(present) installs, re-credentials or repairs the node.
      - V(absent) removes it (its data too with I(purge_data=true)).
      - V(restarted) restarts its services.
    type: str
    choices: [present, absent, restarted]
    default: present
  auth_method:
    description:
      - The credential kind. Follows from the file given when left out; when given it must match that file.
    type: str
    choices: [AUTO_PROVISION, AUTH_INFO_FILE]
  master_key_file:
    description:
      - Path of the master key file on the managed host (credential kind C(AUTO_PROVISION)).
      - Mutually exclusive with I(auth_info_file).
    type: path
  auth_info_file:
    description:
      - Path of the device credentials file on the managed host (credential kind C(AUTH_INFO_FILE)).
      - Such a file decrypts only on the device it was made for.
      - Mutually exclusive with I(master_key_file).
    type: path
  passphrase:
    description:
      - Pass phrase of the master key file, when it is not the build's default.
      - Passed to the program in its environment variable C(DEVICE_SS); never logged.
    type: str
  install_location:
    description:
      - Install root of the node. The recorded location (or the program's default) when left out.
      - Only used with I(state=present).
    type: path
  auto_start:
    description:
      - Start the containers after the install. Only used with I(state=present).
    type: bool
    default: true
  purge_data:
    description:
      - Also delete the node's operation data (the root's data directory and system-agent/varo-data).
        Only used with I(state=absent).
    type: bool
    default: false
  wait:
    description:
      - Seconds to wait for another run's lock before failing with E9004. V(0) fails at once.
    type: int
    default: 0
  actor:
    description:
      - A label the program's operations journal keeps beside who ran it (C(-actor)), such as the controller's user
        and the play, C({{ lookup('env', 'USER') }}/{{ ansible_play_name }}); control characters are dropped, at
        most 128 bytes kept. Nothing is added when left out.
    type: str
  binary:
    description:
      - The program. Default C(/usr/sbin/varo-node-activator), else C(varo-node-activator) on the search path.
    type: path
"""

EXAMPLES = r"""
- name: The node runs with this master key
  varo.node.varo_node:
    state: present
    master_key_file: /root/masterKey.bin
  become: true

- name: Switch to this device's own credentials, waiting up to two minutes for another run
  varo.node.varo_node:
    auth_info_file: /root/device-credentials.bin
    wait: 120
    actor: "{{ lookup('env', 'USER') }}/{{ ansible_play_name }}"
  become: true

- name: A master key sealed with the fleet's own pass phrase
  varo.node.varo_node:
    master_key_file: /root/masterKey.bin
    passphrase: "{{ vault_varo_passphrase }}"
  become: true

- name: Restart the services
  varo.node.varo_node:
    state: restarted
  become: true

- name: Remove the node and its data
  varo.node.varo_node:
    state: absent
    purge_data: true
  become: true
"""

RETURN = r"""
actions:
  description:
    - What was (in check mode, would be) done, in order; every step taken, also when a later one failed.
    - RV(actions[].id) is stable across versions (for example C(credential.replace), C(compose.write),
      C(services.start), C(recovery.rollback)); it is null with programs that report texts only.
  returned: always
  type: list
  elements: dict
  contains:
    id:
      description: Stable id of the action.
      type: str
      returned: always
      sample: credential.replace
    text:
      description: The action as the program words it.
      type: str
      returned: always
      sample: replace the credential
  sample: [{"id": "credential.replace", "text": "replace the credential"}]
status:
  description: The node's state after the run, as C(varo-node-activator -status -json) prints it.
  returned: always
  type: dict
  contains:
    installed:
      description: Whether the node is installed.
      type: bool
      returned: always
      sample: true
    install_location:
      description: The install root.
      type: str
      returned: always
      sample: /opt/Morvel/nodekeeper
    auth_method:
      description: The credential kind of the installed node.
      type: str
      returned: when installed
      sample: AUTH_INFO_FILE
    service_status:
      description: C(Running), C(Degraded), C(Stopped) or C(Unknown).
      type: str
      returned: always
      sample: Running
    cloud_connected:
      description: Whether the node agent is connected.
      type: bool
      returned: always
      sample: true
    device_id:
      description: The device identifier.
      type: str
      returned: always
      sample: 02000ad50001
  sample: {"installed": true, "service_status": "Running", "cloud_connected": true}
credential_fingerprint:
  description: SHA-256 of the credential file the node uses after the run (in check mode, of the file it would use).
  returned: always
  type: str
  sample: sha256:8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4
credential_fingerprint_short:
  description:
    - The same credential as the program names it in C(-status -json) (its C(credential_fingerprint) field), the
      operations journal and the metrics, the first 16 hex digits of the SHA-256; from the program's status when it
      has the field (not in check mode with a change to come), else from RV(credential_fingerprint).
  returned: always
  type: str
  sample: 8f434346648f6b96
program_seconds:
  description: Wall time of the program's runs in this task, in seconds.
  returned: always
  type: float
  sample: 0.412
code:
  description: The program's error code when the run failed.
  returned: failure
  type: str
  sample: E5005
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varo.node.plugins.module_utils.varo_node import (
    Program, fingerprint_file, node_view, require_root, short_fingerprint)

# The options each state uses, with the value that means "not set".
USED_BY = {
    "present": ("auth_method", "master_key_file", "auth_info_file", "passphrase", "install_location", "auto_start"),
    "absent": ("purge_data",),
    "restarted": (),
}
UNSET = {"auto_start": True, "purge_data": False}


def ignored_options(params):
    """Options set on the task that its state does not use."""
    used = USED_BY[params["state"]]
    names = sorted(set(k for v in USED_BY.values() for k in v) - set(used))
    return [n for n in names if params[n] is not None and params[n] != UNSET.get(n)]


def install_config(module):
    """The program's install file for the task's settings, in the module's
    own temporary directory (paths only: it holds no secret); its path and
    the credential kind."""
    p = module.params
    method = "AUTH_INFO_FILE" if p["auth_info_file"] else "AUTO_PROVISION"
    if p["auth_method"] and p["auth_method"] != method:
        module.fail_json(msg="auth_method %s does not match the file given (%s)"
                             % (p["auth_method"], "auth_info_file" if p["auth_info_file"] else "master_key_file"))
    source = p["auth_info_file"] or p["master_key_file"]
    if not os.path.isfile(source):
        if module.check_mode:
            # A task before this one would have put it there.
            return None, method, source
        module.fail_json(msg="the credential file %s is not on the managed host" % source)
    config = {"AuthMethod": method, "AutoStart": p["auto_start"]}
    config["AuthInfoFile" if p["auth_info_file"] else "MasterKeyFile"] = source
    if p["install_location"]:
        config["InstallLocation"] = p["install_location"]
    path = os.path.join(module.tmpdir, "varo-node-install.json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(config, f)
    return path, method, source


def predicted(module, before, method, source):
    """The node as a successful run of the task would leave it."""
    p = module.params
    if p["state"] == "absent":
        return node_view({})
    if p["state"] == "restarted":
        after = dict(before)
        if after["installed"]:
            after["service_status"] = "Running"
        return after
    return {
        "installed": True,
        "install_location": os.path.normpath(p["install_location"]) if p["install_location"]
        else (before["install_location"] or None),
        "auth_method": method,
        "credential_fingerprint": fingerprint_file(source),
        "service_status": "Running" if p["auto_start"] else before["service_status"],
    }


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent", "restarted"]),
            auth_method=dict(type="str", choices=["AUTO_PROVISION", "AUTH_INFO_FILE"]),
            master_key_file=dict(type="path"),
            auth_info_file=dict(type="path"),
            passphrase=dict(type="str", no_log=True),
            install_location=dict(type="path"),
            auto_start=dict(type="bool", default=True),
            purge_data=dict(type="bool", default=False),
            wait=dict(type="int", default=0),
            binary=dict(type="path"),
            actor=dict(type="str"),
        ),
        mutually_exclusive=[("master_key_file", "auth_info_file")],
        required_if=[
            ("state", "present", ("master_key_file", "auth_info_file"), True),
            ("auth_method", "AUTO_PROVISION", ("master_key_file",)),
            ("auth_method", "AUTH_INFO_FILE", ("auth_info_file",)),
        ],
        supports_check_mode=True,
    )
    p = module.params
    if p["wait"] < 0:
        module.fail_json(msg="wait must be 0 or more seconds, not %d" % p["wait"])
    for name in ignored_options(p):
        module.warn("%s is ignored with state=%s" % (name, p["state"]))
    require_root(module)
    program = Program(module, p["passphrase"] if p["state"] == "present" else None)

    method = source = None
    before = node_view(program.status()) if module._diff else None
    if p["state"] == "present":
        config, method, source = install_config(module)
        if config is None:
            module.warn("%s is not on the managed host; in a real run the install would use it" % source)
            status = program.status()
            output = dict(changed=True, actions=[], status=status, credential_fingerprint=None,
                          credential_fingerprint_short=None,
                          program_seconds=round(program.seconds, 3))
            if module._diff:
                output["diff"] = {"before": before, "after": predicted(module, before, method, source)}
            module.exit_json(**output)
        args = ["-install-config", config]
    elif p["state"] == "absent":
        args = ["-remove"] + (["-purge"] if p["purge_data"] else [])
    else:
        args = ["-restart"]
    result = program.operation(args, module.check_mode, p["wait"], p["actor"])

    after = node_view(result["status"])
    if module.check_mode and result["changed"]:
        after = predicted(module, before or after, method, source)
    predicting = module.check_mode and result["changed"]
    output = dict(changed=result["changed"], actions=result["actions"], status=result["status"],
                  credential_fingerprint=after["credential_fingerprint"],
                  credential_fingerprint_short=short_fingerprint(None if predicting else result["status"],
                                                                 after["credential_fingerprint"]),
                  program_seconds=round(program.seconds, 3))
    if module._diff:
        output["diff"] = {"before": before, "after": after}
    module.exit_json(**output)


if __name__ == "__main__":
    main()
