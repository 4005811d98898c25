#!/usr/bin/env python3
"""rt8100ctl --json, every command, against the simulator: every line it
prints is checked against the schemas of dist/schema/, the last line of a
stream is the summary whose "exit" is the process's exit status, and the JSON
reads the same in every locale.

Usage: json_schema_test.py RT8100CTL RT8100_SIM SCHEMA_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

import jsonschema

CTL, SIM, SCHEMAS = sys.argv[1:4]
BASE = "urn:rt8100:schema:1:"

# The item schemas of the commands that print JSON Lines; every other
# command prints one object. A tuple: an item may have any of them.
STREAMS = {
    "collect-records": ("record",),
    "records": ("record",),
    "read-all": ("user", "read-all-part"),
    "export-grants": ("user",),
    "check-grants": ("user",),
    "compare-grants": ("user", "difference"),
    "sync-grants": ("sync-change",),
    "snapshots": ("snapshot",),
    "import-grants": ("log",),
    "initialise": ("log",),
    "parameter-report": ("log",),
    "watch-status": ("pass",),
    "scan": ("find",),
    "doctor": ("doctor",),
    "capture-show": ("frame",),
    "site": ("site-row", "site-line"),
}
# Single commands whose object has a shape of its own besides the general one.
OBJECTS = {
    "read-next-record": "record",
    "read-user-at": "user",
    "read-user-by-id": "user",
    "read-user-by-card": "user",
    "read-named-user-at": "user",
    "read-named-user-by-id": "user",
    "read-named-user-by-card": "user",
}
# Left out: the passwords the other runs log on with stay as they are;
# read-card waits for a card issuer.
SKIP = {"change-passwords", "read-card"}


def load_schemas():
    schemas = {}
    for name in os.listdir(SCHEMAS):
        if name.endswith(".json"):
            with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
                schema = json.load(f)
            schemas[name[:-5]] = schema
    return schemas


def validators(schemas):
    """One validator per schema, with the others reachable by their $id
    (jsonschema 4.18+ through referencing, older through RefResolver)."""
    cls = jsonschema.Draft202012Validator
    try:
        from referencing import Registry, Resource

        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in schemas.values()
        )
        return {n: cls(s, registry=registry) for n, s in schemas.items()}
    except ImportError:
        store = {s["$id"]: s for s in schemas.values()}
        return {
            n: cls(s, resolver=jsonschema.RefResolver(s["$id"], s, store=store))
            for n, s in schemas.items()
        }


class Simulator:
    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [SIM, "--listen", "127.0.0.1:0", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        line = self.proc.stdout.readline()
        match = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not match:
            self.proc.kill()
            raise RuntimeError("the simulator did not start: " + line)
        self.tcp = "127.0.0.1:" + match.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class JsonContract(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validators = validators(load_schemas())
        cls.dir = tempfile.TemporaryDirectory(prefix="rt8100-schema-")
        d = cls.dir.name
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith("RT8100_")}
        cls.env.update(XDG_DATA_HOME=d, XDG_CONFIG_HOME=d + "/config", TMPDIR=d, LC_ALL="C.UTF-8")
        cls.sim = Simulator("--demo")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.dir.cleanup()

    def ctl(self, args, env=None):
        return subprocess.run(
            [CTL, *args], capture_output=True, text=True, env=env or self.env, timeout=120
        )

    def check(self, name, value):
        errors = sorted(self.validators[name].iter_errors(value), key=str)
        return "; ".join(e.message for e in errors[:3])

    def commands(self):
        help_text = self.ctl(["--help"]).stdout
        listed = help_text[help_text.index("\nCommands:\n") :]
        return [m.group(1) for m in re.finditer(r"^  ([a-z][a-z0-9-]*)", listed, re.M)]

    def example(self, command):
        """The command's own help example, pointed at the simulator and the
        test's files, with the loops bounded."""
        out = self.ctl([command, "-h"]).stdout
        line = out[out.index("\nExample:\n  rt8100ctl ") + 21 :].split("\n")[0]
        d, tcp = self.dir.name, self.sim.tcp
        args = [
            {"192.168.1.50": tcp, "users.txt": d + "/users.txt", "office.toml": d + "/office.toml"}.get(w, w)
            for w in shlex.split(line)
        ]
        if command in ("doctor", "scan"):
            args = [command, "--tcp", tcp] + (["--ids", "1-3"] if command == "scan" else [])
        if command == "watch-status":
            args += ["--count", "2", "--interval", "0"]
        if command == "collect-records":
            args += ["--count", "3"]
        if command == "capture-show":
            args = [command, d + "/frames.cap"]
        return args + ["--json"]

    def test_every_command_follows_its_schema(self):
        d, tcp = self.dir.name, self.sim.tcp
        # Files the examples name: users to export and read back, a site.
        for setup in (
            ["--tcp", tcp, "log-on", "9462", "539706"],
            ["--tcp", tcp, "export-grants", d + "/users.txt"],
            ["--tcp", tcp, "--capture", d + "/frames.cap", "read-clock"],
        ):
            self.assertEqual(self.ctl(setup).returncode, 0, setup)
        with open(d + "/office.toml", "w") as f:
            f.write('[[line]]\nname = "bus-a"\ntcp = "%s"\ncontrollers = [ { id = 1 } ]\n' % tcp)

        commands = self.commands()
        self.assertGreater(len(commands), 60)
        # The users stay for the grant commands: those that empty the
        # controller run last.
        last = ("initialise", "delete-all-users")
        commands = [c for c in commands if c not in last] + [c for c in commands if c in last]
        for command in commands:
            if command in SKIP:
                continue
            with self.subTest(command=command):
                args = self.example(command)
                run = self.ctl(args)
                self.assertNotEqual(run.returncode, 2, run.stderr)
                lines = run.stdout.splitlines()
                values = [json.loads(line) for line in lines]
                if command not in STREAMS:
                    self.assertLessEqual(len(values), 1, run.stdout)
                    if run.returncode == 0:
                        self.assertEqual(len(values), 1, run.stderr)
                    for v in values:
                        self.assertEqual(self.check("object", v), "", v)
                        if command in OBJECTS and v:
                            self.assertEqual(self.check(OBJECTS[command], v), "", v)
                    continue
                self.assertTrue(values, run.stderr)
                summary = values[-1]
                self.assertEqual(self.check("summary", summary), "", summary)
                self.assertEqual(summary["exit"], run.returncode)
                self.assertEqual(summary["summary"]["items"], len(values) - 1)
                for v in values[:-1]:
                    problems = [self.check(s, v) for s in STREAMS[command]]
                    self.assertIn("", problems, "%s: %s" % (v, problems))

    def test_the_same_in_every_locale(self):
        tcp = self.sim.tcp
        for args in (["read-monitor-status"], ["read-access-parameters"], ["read-control-words"]):
            outputs = set()
            for lang in ("C.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8"):
                env = dict(self.env, LC_ALL=lang, LANG=lang)
                run = self.ctl(["--tcp", tcp, "--json", *args], env)
                self.assertEqual(run.returncode, 0, run.stderr)
                outputs.add(run.stdout)
            self.assertEqual(len(outputs), 1, outputs)
            value = json.loads(outputs.pop())
            # A switch is a boolean with its English words beside it.
            switches = [k for k in value if k + "_words" in value]
            self.assertTrue(switches, value)
            for k in switches:
                self.assertIsInstance(value[k], bool)
                self.assertTrue(value[k + "_words"].isascii(), value)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
