# -*- coding: utf-8 -*-
# Copyright: VARO Node Activator maintainers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

"""What the varo_node modules share: finding varo-node-activator, running it
once with -json, and reading its result in both shapes the program has
printed (actions as plain texts, or as objects with a stable id)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import json
import os
import stat
import time

PACKAGED_BINARY = "/usr/sbin/varo-node-activator"
DEFAULT_ROOT = "/opt/Morvel/nodekeeper"
# The credential file the node reads, by credential kind.
CREDENTIAL_FILES = {
    "AUTO_PROVISION": "res/masterkey.bin",
    "AUTH_INFO_FILE": "res/authinfo.bin",
}
# The largest credential file the program reads (kMaxCredentialFileSize).
MAX_CREDENTIAL_BYTES = 10 * 1024 * 1024
# Exit statuses of an operation: done or nothing to do, failed, and a dry
# run that would change something.
EXIT_DONE = 0
EXIT_WOULD_CHANGE = 2


def require_root(module):
    """Fails the task at once when it does not run as root, which every
    operation of the program needs."""
    if os.geteuid() != 0:
        module.fail_json(msg="varo-node-activator must run as root on the managed host: "
                             "set become: true on the task or play (it runs as uid %d)" % os.geteuid())


def find_binary(module):
    binary = module.params.get("binary")
    if binary:
        if not os.access(binary, os.X_OK):
            module.fail_json(msg="%s is not an executable program" % binary)
        return binary
    if os.access(PACKAGED_BINARY, os.X_OK):
        return PACKAGED_BINARY
    found = module.get_bin_path("varo-node-activator")
    if not found:
        module.fail_json(msg="varo-node-activator is not installed on the managed host "
                             "(neither %s nor on PATH)" % PACKAGED_BINARY)
    return found


def normalise_actions(actions):
    """Actions as objects with an id and a text. Older programs printed the
    text alone; their id is None."""
    out = []
    for action in actions or []:
        if isinstance(action, dict):
            out.append({"id": action.get("id"), "text": action.get("text", "")})
        else:
            out.append({"id": None, "text": str(action)})
    return out


def error_parts(error):
    """The code and the text of the program's error: a coded text such as
    "[E5005] ..." or an object with code and message."""
    if not error:
        return None, None
    if isinstance(error, dict):
        return error.get("code") or None, error.get("message") or ""
    text = str(error)
    if len(text) >= 7 and text.startswith("[E") and text[6] == "]":
        return text[1:6], text
    return None, text


def fingerprint_file(path, follow_links=True):
    """SHA-256 of a credential file, or None when it is no regular file of at
    most MAX_CREDENTIAL_BYTES that can be read. The files are encrypted; the
    digest identifies one without revealing it. A FIFO or device is opened
    without waiting and refused. A file in the node's res/, which a
    privileged container writes, is read with follow_links=False: a link
    planted there is refused rather than followed to a file elsewhere."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY
    if not follow_links:
        flags |= os.O_NOFOLLOW
    try:
        fd = os.open(path, flags)
    except (OSError, TypeError, ValueError):  # also a path with a NUL byte
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_CREDENTIAL_BYTES:
            return None
        digest = hashlib.sha256()
        left = MAX_CREDENTIAL_BYTES
        while True:
            chunk = os.read(fd, min(65536, left + 1))
            if not chunk:
                return "sha256:" + digest.hexdigest()
            left -= len(chunk)
            if left < 0:
                return None  # grew past the limit while it was read
            digest.update(chunk)
    except OSError:
        return None
    finally:
        os.close(fd)


def installed_fingerprint(status):
    """The full fingerprint ("sha256:<digest>") of the credential the node
    uses: the file of the credential kind the status names, below its
    install location. The program's own credential_fingerprint field is
    shorter (short_fingerprint)."""
    if not status or not status.get("installed"):
        return None
    relative = CREDENTIAL_FILES.get(status.get("auth_method") or "")
    location = status.get("install_location") or DEFAULT_ROOT
    if not relative or not isinstance(location, str):
        return None
    return fingerprint_file(os.path.join(location, relative), follow_links=False)


def short_fingerprint(status, full):
    """The credential's fingerprint as the program shows it in -status, the
    metrics and the operations journal (the first 16 hex digits of the
    SHA-256): the program's own credential_fingerprint field when its status
    has one, else cut from `full`, the module's "sha256:<digest>" of the
    same file (a program older than the field)."""
    own = (status or {}).get("credential_fingerprint")
    if isinstance(own, str) and len(own) == 16 and all(c in "0123456789abcdef" for c in own):
        return own
    if isinstance(full, str) and full.startswith("sha256:") and len(full) == 71:
        return full[7:23]
    return None


def node_view(status):
    """The part of the node's state a diff shows."""
    status = status or {}
    installed = bool(status.get("installed"))
    return {
        "installed": installed,
        "install_location": status.get("install_location") if installed else None,
        "auth_method": status.get("auth_method") if installed else None,
        "credential_fingerprint": installed_fingerprint(status),
        "service_status": status.get("service_status") if installed else None,
    }


class Program:
    """varo-node-activator on the managed host, one call at a time."""

    def __init__(self, module, passphrase=None):
        self.module = module
        self.binary = find_binary(module)
        # The pass phrase reaches the program in its environment only: never
        # in the command line (ps shows it) and never in a logged argument.
        self.environ = {"DEVICE_SS": passphrase} if passphrase else {}
        self.seconds = 0.0

    def run_json(self, args):
        cmd = [self.binary] + list(args)
        started = time.time()
        rc, out, err = self.module.run_command(cmd, environ_update=self.environ)
        self.seconds += time.time() - started
        try:
            parsed = json.loads(out)
        except ValueError:
            parsed = None
        if not isinstance(parsed, dict):
            self.module.fail_json(msg="%s printed no JSON result (exit status %d): %s"
                                      % (" ".join(cmd), rc, (err or out or "").strip()[-2000:]),
                                  rc=rc, stderr=err)
        return rc, parsed, err

    def status(self):
        """`-status -json`; read-only."""
        return self.run_json(["-status", "-json"])[1]

    def check(self):
        """`-check -json`; read-only. Its exit status is 1 when a check fails."""
        rc, parsed, dummy = self.run_json(["-check", "-json"])
        return rc, parsed

    def operation(self, args, dry_run, wait=0, actor=None):
        """One operation with -json; its result with the actions normalised.
        `actor` is the operations journal's label for the caller (-actor).
        Fails the task, with every step that was taken, on an error."""
        cmd = list(args) + ["-json"]
        if actor:
            cmd += ["-actor", actor]
        if dry_run:
            cmd.append("-dry-run")
        elif wait > 0:
            cmd += ["-wait", str(wait)]
        rc, result, err = self.run_json(cmd)
        actions = normalise_actions(result.get("actions"))
        changed = bool(result.get("changed"))
        code, message = error_parts(result.get("error"))
        if dry_run and rc == EXIT_WOULD_CHANGE and not message:
            changed = True
        elif message or rc != EXIT_DONE:
            if not message:
                message = "varo-node-activator exited with status %d" % rc
            self.module.fail_json(msg=message, code=code, rc=rc, changed=changed and not dry_run,
                                  actions=actions, status=result.get("status") or {}, stderr=err,
                                  program_seconds=round(self.seconds, 3))
        return {"changed": changed, "actions": actions, "status": result.get("status") or {}}
