#!/usr/bin/python3
"""ansible-test sanity on the collection, offline.

ansible-test installs each sanity test's requirements with pip into a
virtual environment of its own. Here every one of those environments is
instead a plain one that sees the system's site packages (Debian's pylint,
voluptuous, yamllint, pycodestyle, PyYAML, Jinja2; scripts/install-deps.sh
installs them), so nothing is downloaded. The collection is copied to a
scratch ansible_collections/<namespace>/<name> tree, which ansible-test
needs, and the tests run there.

    scripts/ansible-sanity.py [ansible-test sanity options]

With VARO_SANITY_OLDEST_PYTHON set to an interpreter of the oldest Python
the modules support (3.6), the tests that run per Python version (compile,
import) run on it too. The exit status is ansible-test's.
"""
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.join(HERE, "..", "ansible")
# Needs a tool that Debian does not package (antsibull-changelog).
SKIPPED = ["changelog"]


def system_site_venv(scratch):
    """A stand-in for ansible-test's create_sanity_virtualenv: one
    environment per Python version that sees that Python's site packages."""
    from ansible_test._internal.host_configs import VirtualPythonConfig

    def create(args, python, name, coverage=False, minimize=False):
        path = os.path.join(scratch, "venv-" + python.version)
        if not os.path.exists(path):
            subprocess.check_call([python.path, "-m", "venv", "--system-site-packages", "--without-pip", path])
            with open(os.path.join(path, "meta.yaml.json"), "w") as f:
                f.write("true\n")
        return VirtualPythonConfig(version=python.version, path=os.path.join(path, "bin", "python"))

    return create


def main():
    scratch = tempfile.mkdtemp(prefix="varo-sanity-")
    try:
        # ansible-test keeps its caches below HOME; keep them out of the user's.
        os.environ["HOME"] = scratch
        root = os.path.join(scratch, "ansible_collections", "varo", "node")
        shutil.copytree(COLLECTION, root, ignore=shutil.ignore_patterns("output", "__pycache__"))
        os.chdir(root)
        factory = system_site_venv(scratch)
        for name in ("", ".import", ".mypy"):
            module = importlib.import_module("ansible_test._internal.commands.sanity" + name)
            module.create_sanity_virtualenv = factory
        from ansible_test._internal import main as cli_main

        args = ["sanity", "--local", "--python", "%d.%d" % sys.version_info[:2], "--color", "no"]
        for test in SKIPPED:
            args += ["--skip-test", test]
        try:
            cli_main(["ansible-test"] + args + sys.argv[1:])
        except SystemExit as e:
            return e.code if isinstance(e.code, int) else 1
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def oldest_python():
    """compile and import on the oldest supported Python, in a process of
    its own (ansible-test keeps global state); its exit status."""
    oldest = os.environ.pop("VARO_SANITY_OLDEST_PYTHON", "")
    if not oldest:
        return 0
    version = subprocess.check_output(
        [oldest, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"], universal_newlines=True).strip()
    env = dict(os.environ, PATH=os.path.dirname(oldest) + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.call([sys.executable, os.path.abspath(__file__), "--test", "compile", "--test", "import",
                            "--python", version], env=env)


if __name__ == "__main__":
    older = oldest_python()
    sys.exit(main() or older)
