#!/usr/bin/env python3
"""Checks, from the system calls of one purchase, that the recovery file and
its folder entry reach the disk before the first byte of the transact, and
that the file is created for its owner only.

    recovery_file_order.py BUILD_DIR

Runs the test host under strace against its own switch double. Linux only.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def start_double(workdir):
    port_file = os.path.join(workdir, "sim.port")
    sim = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tools", "kestra-switch-sim"),
         "--port", "0", "--port-file", port_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return sim, open(port_file).read().strip()
        time.sleep(0.1)
    sim.kill()
    raise SystemExit("switch double did not start")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/native")
    host = os.path.join(build, "bin", "kestra_test_host")
    module = os.path.join(build, "libMavonKestraSwitch.so")
    # Inside the build folder, as every file of a test run.
    files = os.path.join(build, "test-files")
    os.makedirs(files, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="kestra-durability-", dir=files)
    logs = os.path.join(workdir, "logs") + "/"
    backup = os.path.join(workdir, "backup") + "/"
    os.makedirs(backup)
    trace = os.path.join(workdir, "trace.txt")
    sim, port = start_double(workdir)
    try:
        subprocess.run(
            ["strace", "-f", "-qq", "-o", trace,
             "-e", "trace=openat,fsync,fdatasync,connect",
             host, module,
             "init-ex", "127.0.0.1", port, "M000123", "T0001", "PED0001",
             "SN80000001", logs, backup,
             "purchase", "S1", "TILL-1", "TRN-DUR-1", "1", "Op", "ORD-DUR-1",
             "", "", "12.50", "0"],
            check=True, stdout=subprocess.DEVNULL)
    finally:
        sim.kill()
        sim.wait()

    lines = [re.sub(r"^\d+\s+", "", l) for l in open(trace)]
    cfx = None       # descriptor of the new recovery file
    steps = []
    for line in lines:
        m = re.match(r'openat\(.*"([^"]*AOOLLP18723_ORD-DUR-1\.cfx)", ([^,)]*)(?:, (0\d+))?\) = (\d+)', line)
        if m and "O_CREAT" in m.group(2):
            cfx = m.group(4)
            steps.append(("create", m.group(2), m.group(3)))
            continue
        m = re.match(r'openat\(.*"%s", [^)]*O_DIRECTORY[^)]*\) = (\d+)' % re.escape(backup), line)
        if m and cfx:
            steps.append(("open folder", m.group(1), None))
            continue
        m = re.match(r"(fsync|fdatasync)\((\d+)\)\s*=\s*0", line)
        if m and cfx:
            steps.append((m.group(1), m.group(2), None))
            continue
        if line.startswith("connect(") and "htons(%s)" % port in line:
            steps.append(("connect", None, None))
            break

    problems = []
    kinds = [s[0] for s in steps]
    if not steps or steps[0][0] != "create":
        problems.append("the recovery file was not created before the post")
    else:
        if "O_EXCL" not in steps[0][1] or "O_NOFOLLOW" not in steps[0][1]:
            problems.append("created without O_EXCL|O_NOFOLLOW: %s" % steps[0][1])
        if steps[0][2] != "0600":
            problems.append("created with mode %s, not 0600" % steps[0][2])
    try:
        file_sync = next(i for i, s in enumerate(steps)
                         if s[0] in ("fsync", "fdatasync") and s[1] == cfx)
        # Descriptor numbers are reused: the folder's flush follows its open.
        folder_open = kinds.index("open folder")
        folder_fd = steps[folder_open][1]
        folder_sync = next(i for i, s in enumerate(steps)
                           if i > folder_open and
                           s[0] in ("fsync", "fdatasync") and s[1] == folder_fd)
        connect = kinds.index("connect")
        if not file_sync < connect:
            problems.append("the file was flushed after the connection was made")
        if not folder_sync < connect:
            problems.append("the folder entry was flushed after the connection was made")
    except (StopIteration, ValueError):
        problems.append("missing step; seen: %s" % kinds)

    if problems:
        print("recovery file durability: FAILED")
        for p in problems:
            print("  " + p)
        print("  trace: " + trace)
        return 1
    print("recovery file durability: created 0600 with O_EXCL|O_NOFOLLOW, "
          "file and folder entry flushed before the transact's connection")
    return 0


if __name__ == "__main__":
    sys.exit(main())
