"""Shared pieces of the tools' tests: a switch double of their own, and the
harness of each built target (native, and the Windows one under wine)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__))))
SIMULATOR = os.path.join(ROOT, "tools", "kestra-switch-sim")
KESTRA_LOG = os.path.join(ROOT, "tools", "kestra-log", "kestra_log.py")
# Files the tests leave for a person to look at (the status page's
# screenshot, the logs the harness wrote).
ARTEFACTS = os.environ.get("KESTRA_TOOLS_ARTEFACTS",
                           os.path.join(ROOT, "build", "tools-test-run"))


def artefact_folder(name):
    folder = os.path.join(ARTEFACTS, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def log_folders(name):
    """A fresh artefact folder with the harness's logs/ and backup/ in it."""
    folder = artefact_folder(name)
    logs, backup = (os.path.join(folder, n) for n in ("logs", "backup"))
    os.makedirs(logs)
    os.makedirs(backup)
    return folder, logs, backup


class Simulator:
    """The switch double on a free loopback port, for one test class."""

    def __init__(self, *args, config=None):
        self.folder = tempfile.mkdtemp(prefix="kestra-sim-")
        argv = [sys.executable, SIMULATOR, "--port", "0", "--port-file",
                os.path.join(self.folder, "port")] + list(args)
        if config is not None:
            path = os.path.join(self.folder, "config.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(config, f)
            argv += ["--config", path]
        self.log = open(os.path.join(self.folder, "sim.log"), "wb")
        self.process = subprocess.Popen(argv, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        port_file = os.path.join(self.folder, "port")
        for _ in range(200):
            if os.path.exists(port_file) or self.process.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(port_file):
            self.stop()
            raise RuntimeError("the switch double did not start: %s"
                               % self.output())
        with open(port_file) as f:
            self.port = int(f.read().strip())
        self.url = "http://127.0.0.1:%d" % self.port

    def output(self):
        self.log.flush()
        with open(os.path.join(self.folder, "sim.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=30) as r:
            return r.read()

    def post(self, path, body=b"", headers=None):
        request = urllib.request.Request(self.url + path, data=body,
                                         headers=headers or {},
                                         method="POST")
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def wait_for_requests(self, count, seconds=2.0):
        """Until the double has been sent count requests, or seconds pass."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.get("/__sim/requests/count") == str(count).encode():
                return
            time.sleep(0.02)

    def reset(self):
        self.post("/__sim/reset")

    def enqueue(self, body, **fields):
        query = urllib.parse.urlencode(fields)
        status, _ = self.post("/__sim/enqueue?" + query, body)
        assert status == 200

    def status(self):
        return json.loads(self.get("/__sim/status.json"))


class Target:
    """The harness of one build: runs kestra-pos, names folders for it."""

    def __init__(self, name, program, prefix=(), cwd=None, windows=False):
        self.name = name
        self.program = program
        self.prefix = list(prefix)
        self.cwd = cwd
        self.windows = windows

    def folder(self, path):
        """A folder as the module there sees it, with its closing separator."""
        if self.windows:
            return "Z:" + os.path.abspath(path).replace("/", "\\") + "\\"
        return os.path.abspath(path) + "/"

    def pos(self, *args, env=None, timeout=300):
        full = dict(os.environ)
        full.update(env or {})
        return subprocess.run(self.prefix + [self.program] + list(args),
                              cwd=self.cwd, env=full, capture_output=True,
                              timeout=timeout)

    def init(self, simulator, logs, backup, device=("PED0001", "SN80000001")):
        return ["init-ex", "127.0.0.1", str(simulator.port), "M000123",
                "T0001", device[0], device[1], self.folder(logs),
                self.folder(backup)]


def targets():
    """The built harnesses: native always when built, Windows under wine when
    built and wine is there. KESTRA_TOOLS_TARGETS=native,windows picks."""
    wanted = os.environ.get("KESTRA_TOOLS_TARGETS", "native,windows")
    found = []
    native = os.path.join(ROOT, "build", "native", "bin", "kestra-pos")
    if "native" in wanted and os.path.exists(native):
        found.append(Target("native", native))
    exe_folder = os.path.join(ROOT, "build", "windows", "bin")
    exe = os.path.join(exe_folder, "kestra-pos.exe")
    if "windows" in wanted and os.path.exists(exe) and shutil.which("wine"):
        os.environ.setdefault("WINEDEBUG", "-all")
        os.environ.setdefault("WINEPREFIX",
                              os.path.join(ROOT, "build", "wineprefix"))
        found.append(Target("windows", "kestra-pos.exe", prefix=["wine"],
                            cwd=exe_folder, windows=True))
    return found


def native_target():
    """The native harness; the test is skipped when it is not built."""
    for target in targets():
        if target.name == "native":
            return target
    raise unittest.SkipTest("native harness not built")


def kestra_log(*args):
    result = subprocess.run([sys.executable, KESTRA_LOG] + list(args),
                            capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8"), \
        result.stderr.decode("utf-8")
