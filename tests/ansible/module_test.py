#!/usr/bin/python3
"""The collection's modules run as Ansible runs them on a managed host (one
process, arguments in a JSON file) against a stand-in program that prints a
chosen result and records how it was called: its command line, whether it
saw the pass phrase and how often it ran."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.join(HERE, "..", "..", "ansible")
ANSIBLE_PACKAGE = os.environ.get("VARO_ANSIBLE_PACKAGE") or subprocess.check_output(
    ["/usr/bin/python3", "-c", "import ansible, os; print(os.path.dirname(ansible.__file__))"],
    universal_newlines=True).strip()

# The stand-in: appends one JSON line per call to $FAKE_LOG and prints the
# result that $FAKE_RESULTS holds for its first argument: its "json" as
# JSON, or its "text" as it is.
FAKE = r"""#!/usr/bin/python3
import json, os, sys
with open(os.environ["FAKE_LOG"], "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "device_ss": os.environ.get("DEVICE_SS")}) + "\n")
results = json.load(open(os.environ["FAKE_RESULTS"]))
out = results.get(sys.argv[1], {"rc": 0, "json": {}})
if "text" in out:
    sys.stdout.write(out["text"])
else:
    print(json.dumps(out["json"]))
sys.exit(out["rc"])
"""

# -metrics - on a degraded node, as the program writes it.
METRICS = """# HELP varo_node_up Whether all of the VARO Node's containers are running (0 when Docker does not answer).
# TYPE varo_node_up gauge
varo_node_up 0
# HELP varo_node_installed Whether the VARO Node is installed on this device.
# TYPE varo_node_installed gauge
varo_node_installed 1
# HELP varo_node_container_up Whether the node's container is running.
# TYPE varo_node_container_up gauge
varo_node_container_up{container="nodekeeper"} 1
varo_node_container_up{container="watchtower"} 0
# HELP varo_node_container_restarts_total Times Docker restarted the node's container.
# TYPE varo_node_container_restarts_total counter
varo_node_container_restarts_total{container="nodekeeper"} 3
# HELP varo_node_last_operation_timestamp_seconds When an operation on the node last ended with this result.
# TYPE varo_node_last_operation_timestamp_seconds gauge
varo_node_last_operation_timestamp_seconds{operation="restart",result="E4003"} 1767442628.123
# HELP varo_node_build_info The activator's and the node's versions; always 1.
# TYPE varo_node_build_info gauge
varo_node_build_info{activator_version="v1 \\"dev\\"\\\\x\\ny",node_version="2.3.1"} 1
"""


def journal_line(n, **extra):
    entry = {"time": "2027-01-03T12:%02d:00.000Z" % n, "operation": "restart", "actor": "alice",
             "result": "ok", "credential_fingerprint_before": "0123456789abcdef",
             "credential_fingerprint_after": "0123456789abcdef", "duration_ms": n}
    entry.update(extra)
    return json.dumps(entry) + "\n"

# A module run takes well under a second; one still running after this
# long waits on something it must not (a FIFO, say).
MODULE_DEADLINE = 60

RUNNING = {"installed": True, "install_location": "/srv/node", "auth_method": "AUTO_PROVISION",
           "service_status": "Running", "cloud_connected": True, "device_id": "dev-1", "error": ""}


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="varo-module-test-")
        root = os.path.join(self.dir, "ansible_collections", "varo")
        os.makedirs(root)
        os.symlink(os.path.abspath(COLLECTION), os.path.join(root, "node"))
        # ansible-core's module_utils as Ansible ships them to a managed host,
        # also when this test runs on an older Python than Ansible's own.
        os.symlink(ANSIBLE_PACKAGE, os.path.join(self.dir, "ansible"))
        self.fake = os.path.join(self.dir, "varo-node-activator")
        with open(self.fake, "w") as f:
            f.write(FAKE)
        os.chmod(self.fake, 0o755)
        self.log = os.path.join(self.dir, "calls.jsonl")
        self.key = os.path.join(self.dir, "masterKey.bin")
        with open(self.key, "wb") as f:
            f.write(b"sealed key bytes")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_module(self, name, args, results=None, check=False, diff=False, user=None):
        """The module's JSON output and the stand-in's calls."""
        with open(os.path.join(self.dir, "results.json"), "w") as f:
            json.dump(results or {}, f)
        params = dict(args, binary=self.fake)
        params.update(_ansible_check_mode=check, _ansible_diff=diff, _ansible_remote_tmp=self.dir,
                      _ansible_keep_remote_files=False)
        argfile = os.path.join(self.dir, "args.json")
        with open(argfile, "w") as f:
            json.dump({"ANSIBLE_MODULE_ARGS": params}, f)
        os.chmod(self.dir, 0o755)
        for p in (argfile, os.path.join(self.dir, "results.json")):
            os.chmod(p, 0o644)
        env = dict(os.environ, PYTHONPATH=self.dir, FAKE_LOG=self.log,
                   FAKE_RESULTS=os.path.join(self.dir, "results.json"))
        # Another user may not reach this Python (one below /root, say): the
        # system's then.
        python = "/usr/bin/python3" if user else sys.executable
        cmd = [python, os.path.join(COLLECTION, "plugins", "modules", name + ".py"), argfile]
        if user:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
        try:
            proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  universal_newlines=True, check=False, timeout=MODULE_DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("%s still ran after %d seconds (blocked on a file?)" % (name, MODULE_DEADLINE))
        try:
            out = json.loads(proc.stdout)
        except ValueError:
            self.fail("no JSON from the module: %s %s" % (proc.stdout, proc.stderr))
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
            os.unlink(self.log)
        return out, calls

    def test_argument_rules_fail_before_the_program_runs(self):
        cases = [
            ({"master_key_file": "/a", "auth_info_file": "/b"}, "mutually exclusive"),
            ({"state": "present"}, "master_key_file, auth_info_file"),
            ({"master_key_file": "/a", "wait": -1}, "wait must be 0 or more"),
            ({"master_key_file": "/a", "auth_method": "AUTH_INFO_FILE"}, "auth_info_file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                out, calls = self.run_module("varo_node", args)
                self.assertTrue(out.get("failed"), out)
                self.assertIn(message, out["msg"])
                self.assertEqual(calls, [])

    def test_options_a_state_ignores_are_warned_about(self):
        done = {"-remove": {"rc": 0, "json": {"changed": False, "actions": [], "error": None, "status": {}}},
                "-restart": {"rc": 0, "json": {"changed": True, "actions": [], "error": None, "status": {}}}}
        cases = [
            ({"state": "absent", "master_key_file": self.key, "auto_start": False},
             ["auto_start", "master_key_file"]),
            ({"state": "restarted", "purge_data": True, "install_location": "/x"},
             ["install_location", "purge_data"]),
            ({"state": "absent", "purge_data": True}, []),
        ]
        for args, ignored in cases:
            with self.subTest(args=args):
                out, calls = self.run_module("varo_node", args, done)
                self.assertFalse(out.get("failed"), out)
                warned = sorted(w.split(" ")[0] for w in out.get("warnings", []))
                self.assertEqual(warned, ignored)
                self.assertEqual(len(calls), 1)

    def test_one_call_with_the_pass_phrase_in_the_environment_only(self):
        results = {"-install-config": {"rc": 0, "json": {
            "changed": True, "error": None, "status": RUNNING,
            "actions": [{"id": "credential.replace", "text": "replace the credential"},
                        {"id": "services.start", "text": "start the services"}]}}}
        out, calls = self.run_module("varo_node", {"master_key_file": self.key, "passphrase": "s3cret-phrase"},
                                     results)
        self.assertFalse(out.get("failed"), out)
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0]["argv"][0], "-install-config")
        self.assertIn("-json", calls[0]["argv"])
        self.assertNotIn("-dry-run", calls[0]["argv"])
        self.assertEqual(calls[0]["device_ss"], "s3cret-phrase")
        self.assertNotIn("s3cret-phrase", json.dumps(calls[0]["argv"]))
        self.assertNotIn("s3cret-phrase", json.dumps(out).replace('"passphrase": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"', ""))
        self.assertEqual([a["id"] for a in out["actions"]], ["credential.replace", "services.start"])
        self.assertTrue(out["changed"])

    def test_actor_reaches_the_program_only_when_given(self):
        results = {"-restart": {"rc": 0, "json": {"changed": True, "error": None, "status": RUNNING,
                                                  "actions": [{"id": "services.restart", "text": "restart"}]}}}
        cases = [({"state": "restarted", "actor": "ops/rollout play"}, ["-actor", "ops/rollout play"]),
                 ({"state": "restarted"}, None)]
        for args, expected in cases:
            with self.subTest(args=args):
                out, calls = self.run_module("varo_node", args, results)
                self.assertFalse(out.get("failed"), out)
                argv = calls[0]["argv"]
                if expected:
                    at = argv.index("-actor")
                    self.assertEqual(argv[at:at + 2], expected)
                else:
                    self.assertNotIn("-actor", argv)

    def test_results_in_both_shapes_and_failures_keep_every_step(self):
        old = {"-install-config": {"rc": 0, "json": {
            "changed": True, "actions": ["replace the credential"], "error": None, "status": RUNNING}}}
        out, dummy = self.run_module("varo_node", {"master_key_file": self.key}, old)
        self.assertEqual(out["actions"], [{"id": None, "text": "replace the credential"}])

        # A credential the agent rejects: put back whole (E5005, the node as
        # it was, so no change), or not (E5006, the node is changed). The
        # error as a coded text, as older programs print it, or an object.
        rejected = "[E5005] The new credentials did not establish a connection. " \
                   "The previous credentials have been restored and remain in effect"
        unrestored = "[E5006] The new credentials did not work and the previous ones could not be restored"
        cases = [
            (rejected, False, "E5005"),
            ({"code": "E5005", "message": rejected}, False, "E5005"),
            ({"code": "E5006", "message": unrestored}, True, "E5006"),
        ]
        steps = ["credential.replace", "services.restart", "credential.rollback"]
        for error, changed, code in cases:
            with self.subTest(error=error):
                failed = {"-install-config": {"rc": 1, "json": {
                    "changed": changed, "error": error, "status": RUNNING,
                    "actions": [{"id": "credential.replace", "text": "replace the credential"},
                                {"id": "services.restart",
                                 "text": "restart the services and wait for the node to connect"},
                                {"id": "credential.rollback", "text": "put the previous credential back"}]}}}
                out, dummy = self.run_module("varo_node", {"master_key_file": self.key}, failed)
                self.assertTrue(out["failed"])
                self.assertEqual(out["code"], code)
                self.assertTrue(out["msg"].startswith("[%s] " % code), out["msg"])
                self.assertEqual(out["changed"], changed)
                self.assertEqual([a["id"] for a in out["actions"]], steps)

    def test_check_mode_is_a_dry_run(self):
        would = {"-install-config": {"rc": 2, "json": {
            "changed": False, "actions": [{"id": "compose.write", "text": "write the Compose file"}],
            "error": None, "status": RUNNING}}}
        out, calls = self.run_module("varo_node", {"master_key_file": self.key}, would, check=True)
        self.assertFalse(out.get("failed"), out)
        self.assertTrue(out["changed"])
        self.assertIn("-dry-run", calls[0]["argv"])
        self.assertNotIn("-wait", calls[0]["argv"])
        # Outside check mode, exit 2 is no success.
        out, dummy = self.run_module("varo_node", {"master_key_file": self.key}, would)
        self.assertTrue(out.get("failed"), out)

    def test_diff_shows_the_credential_and_service_before_and_after(self):
        results = {"-status": {"rc": 3, "json": dict(RUNNING, service_status="Degraded")},
                   "-install-config": {"rc": 2, "json": {"changed": False, "error": None, "status": RUNNING,
                                                         "actions": [{"id": "credential.replace", "text": "x"}]}}}
        out, calls = self.run_module("varo_node", {"master_key_file": self.key}, results, check=True, diff=True)
        self.assertEqual([c["argv"][0] for c in calls], ["-status", "-install-config"])
        self.assertEqual(out["diff"]["before"]["service_status"], "Degraded")
        self.assertEqual(out["diff"]["after"]["service_status"], "Running")
        self.assertTrue(out["diff"]["after"]["credential_fingerprint"].startswith("sha256:"))
        self.assertEqual(out["diff"]["after"]["auth_method"], "AUTO_PROVISION")

    def test_node_credential_file_is_fingerprinted_only_as_a_regular_file(self):
        # What a privileged container may put at res/masterkey.bin: a link
        # is not followed, a FIFO not waited on, a file past the program's
        # credential limit not read.
        root = os.path.join(self.dir, "node")
        os.makedirs(os.path.join(root, "res"))
        path = os.path.join(root, "res", "masterkey.bin")
        elsewhere = os.path.join(self.dir, "elsewhere.bin")
        with open(elsewhere, "wb") as f:
            f.write(b"a file outside the node")
        limit = 10 * 1024 * 1024

        def sized(size):
            def make():
                with open(path, "wb") as f:
                    f.truncate(size)
            return make

        cases = [
            ("at the size limit", sized(limit), "sha256:" + hashlib.sha256(b"\0" * limit).hexdigest()),
            ("past the size limit", sized(limit + 1), None),
            ("a symbolic link", lambda: os.symlink(elsewhere, path), None),
            ("a FIFO", lambda: os.mkfifo(path), None),
            ("a directory", lambda: os.mkdir(path), None),
        ]
        status = {"-status": {"rc": 0, "json": dict(RUNNING, install_location=root)}}
        for what, make, want in cases:
            with self.subTest(file=what):
                make()
                try:
                    out, dummy = self.run_module("varo_node_info", {}, status)
                finally:
                    (os.rmdir if os.path.isdir(path) and not os.path.islink(path) else os.unlink)(path)
                self.assertFalse(out.get("failed"), out)
                self.assertEqual(out["credential_fingerprint"], want)

    def test_short_fingerprint_is_the_programs_own_field_else_cut_from_the_full_digest(self):
        # The program's 16 digits are what its journal and metrics carry;
        # the module's own full digest stays under credential_fingerprint.
        root = os.path.join(self.dir, "node")
        os.makedirs(os.path.join(root, "res"))
        with open(os.path.join(root, "res", "masterkey.bin"), "wb") as f:
            f.write(b"installed key")
        full = hashlib.sha256(b"installed key").hexdigest()
        cases = [
            ("the program's field", dict(RUNNING, install_location=root, credential_fingerprint="0123456789abcdef"),
             "0123456789abcdef"),
            ("an older program", dict(RUNNING, install_location=root), full[:16]),
            ("a field not of its shape", dict(RUNNING, install_location=root, credential_fingerprint="sha256:x"),
             full[:16]),
            ("not installed", {"installed": False, "credential_fingerprint": "0123456789abcdef"}, None),
        ]
        for what, status, want in cases:
            with self.subTest(status=what):
                out, dummy = self.run_module("varo_node_info", {}, {"-status": {"rc": 0, "json": status}})
                self.assertFalse(out.get("failed"), out)
                self.assertEqual(out["credential_fingerprint_short"], want)
                if status["installed"]:
                    self.assertEqual(out["credential_fingerprint"], "sha256:" + full)

    def test_operator_credential_file_is_fingerprinted_through_a_link_only(self):
        # The operator's own file may be a link (to the current one of
        # several, say); a FIFO named instead is not waited on.
        link = os.path.join(self.dir, "current.bin")
        os.symlink(self.key, link)
        fifo = os.path.join(self.dir, "pipe.bin")
        os.mkfifo(fifo)
        would = {"-install-config": {"rc": 2, "json": {
            "changed": False, "error": None, "status": RUNNING,
            "actions": [{"id": "credential.replace", "text": "replace the credential"}]}}}
        for source, want in ((link, "sha256:" + hashlib.sha256(b"sealed key bytes").hexdigest()), (fifo, None)):
            with self.subTest(source=source):
                out, dummy = self.run_module("varo_node", {"master_key_file": source}, would, check=True, diff=True)
                self.assertFalse(out.get("failed"), out)
                self.assertEqual(out["diff"]["after"]["credential_fingerprint"], want)

    def test_no_json_and_no_root_fail_clearly(self):
        out, dummy = self.run_module("varo_node", {"state": "restarted"}, {"-restart": {"rc": 1, "json": None}})
        self.assertTrue(out["failed"])
        self.assertIn("printed no JSON", out["msg"])
        if os.geteuid() == 0:
            for name, args in (("varo_node", {"state": "restarted"}), ("varo_node_info", {})):
                with self.subTest(module=name):
                    out, calls = self.run_module(name, args, user=65534)
                    self.assertTrue(out["failed"])
                    self.assertIn("must run as root", out["msg"])
                    self.assertEqual(calls, [])

    def test_info_reads_and_never_changes(self):
        results = {"-status": {"rc": 4, "json": {"installed": False, "error": ""}},
                   "-check": {"rc": 1, "json": {"checks": [{"id": "docker.daemon", "ok": False}]}}}
        for check_mode in (False, True):
            with self.subTest(check_mode=check_mode):
                out, calls = self.run_module("varo_node_info", {"check": True, "as_facts": True}, results,
                                             check=check_mode)
                self.assertFalse(out.get("failed"), out)
                self.assertFalse(out["changed"])
                self.assertEqual([c["argv"] for c in calls],
                                 [["-status", "-json"], ["-metrics", "-"], ["-check", "-json"]])
                self.assertEqual(out["status_exit"], 4)
                self.assertFalse(out["checks_passed"])
                self.assertEqual(out["ansible_facts"]["varo_node"]["status"], {"installed": False, "error": ""})


    def test_info_returns_the_metrics_values(self):
        results = {"-status": {"rc": 3, "json": dict(RUNNING, service_status="Degraded")},
                   "-metrics": {"rc": 0, "text": METRICS}}
        out, calls = self.run_module("varo_node_info", {"as_facts": True}, results)
        self.assertFalse(out.get("failed"), out)
        self.assertEqual([c["argv"] for c in calls], [["-status", "-json"], ["-metrics", "-"]])
        metrics = out["metrics"]
        self.assertEqual(metrics["varo_node_up"], 0)
        self.assertEqual(metrics["varo_node_installed"], 1)
        self.assertEqual(metrics["varo_node_container_up"],
                         [{"labels": {"container": "nodekeeper"}, "value": 1},
                          {"labels": {"container": "watchtower"}, "value": 0}])
        self.assertEqual(metrics["varo_node_container_restarts_total"],
                         [{"labels": {"container": "nodekeeper"}, "value": 3}])
        self.assertEqual(metrics["varo_node_last_operation_timestamp_seconds"],
                         [{"labels": {"operation": "restart", "result": "E4003"}, "value": 1767442628.123}])
        self.assertEqual(metrics["varo_node_build_info"][0]["labels"],
                         {"activator_version": 'v1 "dev"\\x\ny', "node_version": "2.3.1"})
        self.assertEqual(out["ansible_facts"]["varo_node"]["metrics"], metrics)
        self.assertEqual(out.get("warnings", []), [])

        # Not asked for: the program is not run for them.
        out, calls = self.run_module("varo_node_info", {"metrics": False}, results)
        self.assertIsNone(out["metrics"])
        self.assertEqual([c["argv"] for c in calls], [["-status", "-json"]])

    def test_info_from_a_program_without_metrics_warns_and_goes_on(self):
        results = {"-status": {"rc": 0, "json": RUNNING},
                   "-metrics": {"rc": 2, "text": "flag provided but not defined: -metrics\n"}}
        out, dummy = self.run_module("varo_node_info", {}, results)
        self.assertFalse(out.get("failed"), out)
        self.assertIsNone(out["metrics"])
        self.assertEqual(out["status"]["service_status"], "Running")
        self.assertTrue(any("-metrics" in w for w in out.get("warnings", [])), out.get("warnings"))

    def test_info_returns_the_last_operations_and_only_their_fields(self):
        journal = os.path.join(self.dir, "operations.jsonl")
        with open(journal + ".1", "w") as f:
            f.write("".join(journal_line(n) for n in (1, 2, 3)))
        with open(journal, "w") as f:
            f.write(journal_line(4, passphrase="s3cret-phrase", actor_label="ansible bob"))
            f.write("not an entry\n")
            f.write(journal_line(5, result="E4003"))
            f.write(journal_line(6)[:30])  # an append cut off
        status = {"-status": {"rc": 0, "json": RUNNING}, "-metrics": {"rc": 0, "text": METRICS}}
        out, dummy = self.run_module("varo_node_info", {"journal": journal, "last_operations": 4}, status)
        self.assertFalse(out.get("failed"), out)
        self.assertEqual([e["duration_ms"] for e in out["last_operations"]], [2, 3, 4, 5])
        self.assertEqual(out["last_operations"][2]["actor_label"], "ansible bob")
        self.assertEqual(out["last_operations"][3]["result"], "E4003")
        self.assertNotIn("s3cret-phrase", json.dumps(out))
        self.assertEqual(sorted(out["last_operations"][0]),
                         ["actor", "credential_fingerprint_after", "credential_fingerprint_before", "duration_ms",
                          "operation", "result", "time"])

        # No journal yet, a link planted in its place, a FIFO: nothing read,
        # nothing waited on.
        link = os.path.join(self.dir, "link.jsonl")
        os.symlink(journal, link)
        fifo = os.path.join(self.dir, "fifo.jsonl")
        os.mkfifo(fifo)
        for path, warned in ((os.path.join(self.dir, "none.jsonl"), False), (link, True), (fifo, True)):
            with self.subTest(journal=path):
                out, dummy = self.run_module("varo_node_info", {"journal": path}, status)
                self.assertFalse(out.get("failed"), out)
                self.assertEqual(out["last_operations"], [])
                self.assertEqual(any("not read" in w for w in out.get("warnings", [])), warned, out.get("warnings"))


if __name__ == "__main__":
    unittest.main()
