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
  - Runs C(varo-node-activator -status -json), C(-metrics -) and, with I(check=true), C(-check -json) on the
    managed host, and reads the last entries of the node's operations journal.
  - All of them are read-only; the module never changes the node, in check mode or not.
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
  metrics:
    description: Also return the node's Prometheus metrics (C(-metrics -)) as values.
    type: bool
    default: true
    version_added: 1.1.0
  last_operations:
    description: How many of the newest operations journal entries to return; 0 reads none.
    type: int
    default: 10
    version_added: 1.1.0
  journal:
    description: The operations journal the program appends to.
    type: path
    default: /var/log/varo-node/operations.jsonl
    version_added: 1.1.0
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
  description:
    - SHA-256 of the credential file the node uses, as the module reads it (C(sha256:) and the full digest);
      null when not installed.
  returned: always
  type: str
  sample: sha256:8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4
credential_fingerprint_short:
  description:
    - The same credential as the program names it in C(-status -json) (its C(credential_fingerprint) field), the
      operations journal (RV(last_operations)) and the metrics, the first 16 hex digits of the SHA-256; taken from
      the program's status when it has the field, else from the module's own digest. Null when not installed.
  returned: always
  type: str
  sample: 8f434346648f6b96
metrics:
  description:
    - >-
      The node's metrics, as C(-metrics -) writes them, by metric name. A metric without labels is its number;
      one with labels is a list of dicts with C(labels) (a dict) and C(value), one per series.
    - Null when the program does not write metrics (it is older than the option; a warning says so) or when
      I(metrics=false).
  returned: always
  type: dict
  version_added: 1.1.0
  sample:
    varo_node_up: 1
    varo_node_installed: 1
    varo_node_cloud_connected: 1
    varo_node_container_up: [{"labels": {"container": "nodekeeper"}, "value": 1}]
    varo_node_check_ok: [{"labels": {"id": "docker.daemon"}, "value": 1}]
    varo_node_build_info: [{"labels": {"activator_version": "v1.1.0", "node_version": "2.3.1"}, "value": 1}]
last_operations:
  description:
    - The newest entries of the operations journal, oldest first, each with only the journal's fields.
    - Empty when there is no journal yet; a journal that is a link or no regular file is not read (a warning
      says so).
  returned: always
  type: list
  elements: dict
  version_added: 1.1.0
  contains:
    time:
      description: When the operation ended, RFC 3339 in UTC.
      type: str
      sample: "2027-01-03T12:57:08.123Z"
    operation:
      description: >-
        C(install), C(converge), C(credential_update), C(credential_rollback), C(restart), C(unlink), C(remove)
        or C(recover).
      type: str
    actor:
      description: Who ran it (C(SUDO_USER), else the user).
      type: str
    actor_label:
      description: What the caller added to the actor (C(-actor)); missing when nothing.
      type: str
    result:
      description: C(ok) or the error code.
      type: str
      sample: E5005
    credential_fingerprint_before:
      description: First 16 hex digits of the SHA-256 of the credential file before the operation, or null.
      type: str
    credential_fingerprint_after:
      description: The same after the operation, or null.
      type: str
    duration_ms:
      description: How long the operation took, in milliseconds.
      type: int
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
      description: >-
        RV(status), RV(credential_fingerprint), RV(metrics), RV(last_operations) and, with I(check=true),
        RV(checks) and RV(checks_passed).
      type: dict
      returned: when I(as_facts=true)
"""

import errno
import json
import os
import stat

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.varo.node.plugins.module_utils.varo_node import (
    Program, installed_fingerprint, require_root, short_fingerprint)

# -status exits 1 when the node's state cannot be read; its JSON says why.
STATUS_UNREADABLE = 1
# The fields of a journal entry; anything else in a line is not returned.
JOURNAL_FIELDS = ("time", "operation", "actor", "actor_label", "result", "credential_fingerprint_before",
                  "credential_fingerprint_after", "duration_ms")
# An entry is a few hundred bytes; the end of the file read for N entries.
JOURNAL_LINE_BYTES = 1024
JOURNAL_MAX_LINE = 4096
JOURNAL_MAX_READ = 1024 * 1024
LABEL_ESCAPES = {"\\": "\\", '"': '"', "n": "\n"}


def parse_labels(start, line):
    """The labels of one sample, name="value" pairs from `start` in `line`
    (a backslash escapes a backslash, a quote or, as n, a line break), and
    where they end."""
    labels = {}
    i = start
    while True:
        while i < len(line) and line[i] in " ,":
            i += 1
        if i < len(line) and line[i] == "}":
            return labels, i + 1
        eq = line.index("=", i)
        name = line[i:eq].strip()
        if line[eq + 1] != '"':
            raise ValueError("label value not quoted")
        j, value = eq + 2, []
        while line[j] != '"':
            if line[j] == "\\":
                value.append(LABEL_ESCAPES.get(line[j + 1], "\\" + line[j + 1]))
                j += 2
            else:
                value.append(line[j])
                j += 1
        labels[name] = "".join(value)
        i = j + 1


def parse_exposition(text):
    """The text exposition format as a dict by metric name: a single sample
    without labels as its number, others as a list of {labels, value}."""
    families = {}
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        brace = line.find("{")
        space = line.find(" ")
        if brace != -1 and (space == -1 or brace < space):
            name = line[:brace]
            labels, end = parse_labels(brace + 1, line)
            rest = line[end:].split()
        else:
            name, labels, rest = line[:space], {}, line[space:].split()
        value = float(rest[0])
        if value.is_integer():
            value = int(value)
        families.setdefault(name, []).append({"labels": labels, "value": value})
    return dict((name, samples[0]["value"] if len(samples) == 1 and not samples[0]["labels"] else samples)
                for name, samples in families.items())


def read_metrics(module, program):
    """The program's metrics, or None (with a warning) when it writes none."""
    rc, out, err = module.run_command([program.binary, "-metrics", "-"])
    if rc == 0:
        try:
            return parse_exposition(out)
        except (ValueError, IndexError) as e:
            module.warn("the program's metrics could not be read: %s" % e)
            return None
    module.warn("no metrics from varo-node-activator -metrics (exit status %d): %s; a program older than the "
                "option writes none" % (rc, (err or out or "").strip()[-300:]))
    return None


def tail_lines(path, bound):
    """The complete lines at the end of a journal file (at most `bound`
    bytes of it): [] when it does not exist, None when it is a link or no
    regular file. Opened without following a link or waiting on a FIFO."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as e:
        return [] if e.errno == errno.ENOENT else None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return None
        start = max(0, info.st_size - bound)
        os.lseek(fd, start, os.SEEK_SET)
        data, left = b"", info.st_size - start
        while left > 0:
            chunk = os.read(fd, min(65536, left))
            if not chunk:
                break
            data += chunk
            left -= len(chunk)
    finally:
        os.close(fd)
    lines = data.split(b"\n")
    lines.pop()  # after the last line break: empty, or an append cut off
    if start > 0 and lines:
        lines.pop(0)  # most likely the end of an earlier line
    return lines


def journal_entry(line):
    if len(line) > JOURNAL_MAX_LINE:
        return None
    try:
        entry = json.loads(line.decode("utf-8"))
    except ValueError:
        return None
    if not isinstance(entry, dict) or not all(isinstance(entry.get(k), str) for k in ("time", "operation", "result")):
        return None
    return dict((k, entry[k]) for k in JOURNAL_FIELDS if k in entry)


def read_operations(module, path, count):
    """The newest `count` journal entries, oldest first, from the journal
    and, when it holds fewer, its rotated file."""
    if count <= 0:
        return []
    bound = min(JOURNAL_MAX_READ, count * JOURNAL_LINE_BYTES + JOURNAL_MAX_LINE)
    entries = []
    for name in (path, path + ".1"):
        lines = tail_lines(name, bound)
        if lines is None:
            module.warn("%s is not read: it is a link or no regular file" % name)
            break
        entries = [e for e in (journal_entry(line) for line in lines) if e] + entries
        if len(entries) >= count:
            break
    return entries[-count:]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            check=dict(type="bool", default=False),
            as_facts=dict(type="bool", default=False),
            binary=dict(type="path"),
            metrics=dict(type="bool", default=True),
            last_operations=dict(type="int", default=10),
            journal=dict(type="path", default="/var/log/varo-node/operations.jsonl"),
        ),
        supports_check_mode=True,
    )
    require_root(module)
    program = Program(module)
    rc, status, dummy = program.run_json(["-status", "-json"])
    full = installed_fingerprint(status)
    info = dict(status=status, status_exit=rc, credential_fingerprint=full,
                credential_fingerprint_short=short_fingerprint(status, full) if status.get("installed") else None)
    if rc == STATUS_UNREADABLE and status.get("error"):
        module.warn("the node's state could not be read: %s" % status["error"])
    info["metrics"] = read_metrics(module, program) if module.params["metrics"] else None
    info["last_operations"] = read_operations(module, module.params["journal"], module.params["last_operations"])
    if module.params["check"]:
        check_rc, checks = program.check()
        info.update(checks=checks, checks_passed=check_rc == 0)
    output = dict(changed=False, **info)
    if module.params["as_facts"]:
        output["ansible_facts"] = {"varo_node": info}
    module.exit_json(**output)


if __name__ == "__main__":
    main()
