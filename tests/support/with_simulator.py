#!/usr/bin/env python3
"""Runs a command with its own switch double on a free loopback port, named
to the command in KESTRA_SIM_URL; ctest runs the suite this way.

    with_simulator.py COMMAND [ARGS...]

Exits with the command's exit code.
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="kestra-sim-") as folder:
        port_file = os.path.join(folder, "port")
        with open(os.path.join(folder, "sim.log"), "wb") as log:
            sim = subprocess.Popen(
                [sys.executable, os.path.join(ROOT, "tools", "kestra-switch-sim"),
                 "--port", "0", "--port-file", port_file],
                stdout=log, stderr=subprocess.STDOUT)
            try:
                for _ in range(100):
                    if os.path.exists(port_file) and os.path.getsize(port_file):
                        break
                    time.sleep(0.1)
                else:
                    sys.stderr.write("switch double did not start\n")
                    return 1
                with open(port_file) as f:
                    port = f.read().strip()
                env = dict(os.environ, KESTRA_SIM_URL="http://127.0.0.1:" + port)
                return subprocess.call(argv[1:], env=env)
            finally:
                sim.terminate()
                sim.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
