#!/usr/bin/env python3
"""Checks, from the system calls of one purchase, that the recovery file and
its folder entry reach the disk before the first byte of the transact, and
that the file is created for its owner only; and that the settled record of
the approval and its folder entry reach the disk, created for the owner
only, before the recovery file is deleted. Descriptors are followed through
close and dup: a number reused for the folder is not the file.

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


def joined_calls(lines):
    """(pid, call text) of strace -f lines, an interrupted call joined with
    its resumption."""
    pending = {}
    for line in lines:
        m = re.match(r"(\d+)\s+(.*)$", line)
        if not m:
            continue
        pid, rest = m.group(1), m.group(2)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[:-len("<unfinished ...>")]
            continue
        m = re.match(r"<\.\.\. \w+ resumed>(.*)$", rest)
        if m:
            rest = pending.pop(pid, "") + m.group(1)
        yield pid, rest


def follow_descriptors(lines, port):
    """The trace as steps: ("open", path, flags, mode), ("sync", path) for a
    flush of whatever the descriptor named then, ("connect",) to the double.
    Descriptors are followed through close, dup and fcntl per process;
    threads (CLONE_FILES) share their process's table, a fork copies it."""
    tables = {}
    steps = []

    def table(pid):
        return tables.setdefault(pid, {})

    for pid, call in joined_calls(lines):
        m = re.match(r"(\w+)\((.*)\)\s+=\s+(-?\d+)", call)
        if not m:
            continue
        name, args, result = m.group(1), m.group(2), int(m.group(3))
        fds = table(pid)
        # A non-blocking connect returns EINPROGRESS: the request is on its way.
        if name == "connect" and "htons(%s)" % port in args:
            steps.append(("connect",))
            continue
        if result < 0:
            continue
        if name in ("open", "openat", "creat"):
            o = re.match(r'(?:AT_FDCWD, |\d+, )?"([^"]*)"(?:, ([^,]*))?(?:, (0\d+))?', args)
            if o:
                path = os.path.normpath(o.group(1))
                fds[result] = path
                steps.append(("open", path, o.group(2) or "", o.group(3)))
        elif name in ("unlink", "unlinkat"):
            u = re.search(r'"([^"]*)"', args)
            if u:
                steps.append(("unlink", os.path.normpath(u.group(1))))
        elif name == "close":
            fds.pop(int(args), None)
        elif name in ("dup", "dup2", "dup3"):
            fds[result] = fds.get(int(args.split(",")[0]))
        elif name == "fcntl" and re.search(r"F_DUPFD", args):
            fds[result] = fds.get(int(args.split(",")[0]))
        elif name in ("fsync", "fdatasync"):
            steps.append(("sync", fds.get(int(args))))
        elif name in ("clone", "clone3", "fork", "vfork") and result > 0:
            child = str(result)
            tables[child] = fds if "CLONE_FILES" in args else dict(fds)
    return steps


def record_problems(steps, recovery, folder):
    """The settled record: created new for its owner, flushed with its
    folder entry, all before the recovery file's deletion."""
    try:
        delete = next(i for i, s in enumerate(steps)
                      if s[0] == "unlink" and s[1] == recovery)
    except StopIteration:
        return ["the recovery file of the approval was not deleted"]
    made = [i for i, s in enumerate(steps[:delete])
            if s[0] == "open" and "O_CREAT" in s[2] and
            os.path.basename(s[1]).startswith("KestraSettled_")]
    if not made:
        return ["no settled record was created before the recovery file's "
                "deletion"]
    create = made[-1]
    record = steps[create][1]
    problems = []
    flags, mode = steps[create][2], steps[create][3]
    if "O_EXCL" not in flags or "O_NOFOLLOW" not in flags:
        problems.append("record created without O_EXCL|O_NOFOLLOW: %s" % flags)
    if mode != "0600":
        problems.append("record created with mode %s, not 0600" % mode)
    between = steps[create:delete]
    if not any(s[0] == "sync" and s[1] == record for s in between):
        problems.append("the settled record was not flushed before the "
                        "recovery file's deletion")
    if not any(s[0] == "sync" and s[1] == folder for s in between):
        problems.append("the settled record's folder entry was not flushed "
                        "before the recovery file's deletion")
    return problems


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
             "-e", "trace=open,openat,creat,close,dup,dup2,dup3,fcntl,"
                   "fsync,fdatasync,connect,clone,clone3,fork,vfork,"
                   "unlink,unlinkat",
             host, module,
             "init-ex", "127.0.0.1", port, "M000123", "T0001", "PED0001",
             "SN80000001", logs, backup,
             "purchase", "S1", "TILL-1", "TRN-DUR-1", "1", "Op", "ORD-DUR-1",
             "", "", "12.50", "0"],
            check=True, stdout=subprocess.DEVNULL)
    finally:
        sim.kill()
        sim.wait()

    steps = follow_descriptors(open(trace).read().splitlines(), port)
    recovery = os.path.join(backup, "AOOLLP18723_ORD-DUR-1.cfx")
    folder = os.path.normpath(backup)
    problems = []
    kinds = [s[0] for s in steps]
    try:
        create = next(i for i, s in enumerate(steps)
                      if s[0] == "open" and s[1] == recovery and "O_CREAT" in s[2])
        flags, mode = steps[create][2], steps[create][3]
        if "O_EXCL" not in flags or "O_NOFOLLOW" not in flags:
            problems.append("created without O_EXCL|O_NOFOLLOW: %s" % flags)
        if mode != "0600":
            problems.append("created with mode %s, not 0600" % mode)
        connect = next(i for i, s in enumerate(steps)
                       if i > create and s[0] == "connect")
        # A flush counts for the entry its descriptor names at that moment.
        if not any(s[0] == "sync" and s[1] == recovery
                   for s in steps[create:connect]):
            problems.append("the file was not flushed between its creation "
                            "and the connection")
        if not any(s[0] == "sync" and s[1] == folder
                   for s in steps[create:connect]):
            problems.append("the folder entry was not flushed between the "
                            "file's creation and the connection")
    except StopIteration:
        problems.append("missing step; seen: %s" % kinds)
    problems += record_problems(steps, recovery, folder)

    if problems:
        print("recovery file durability: FAILED")
        for p in problems:
            print("  " + p)
        print("  trace: " + trace)
        return 1
    print("recovery file durability: created 0600 with O_EXCL|O_NOFOLLOW, "
          "file and folder entry flushed before the transact's connection; "
          "the settled record likewise before the file's deletion")
    return 0


if __name__ == "__main__":
    sys.exit(main())
