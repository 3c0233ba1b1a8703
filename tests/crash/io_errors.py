#!/usr/bin/env python3
"""Fails each file call of a purchase once and checks the money.

In the manner of SQLite's I/O-error tests: for each scenario a purchase is
traced once to list its file calls (every system call, on the host's main
thread, that names a file of the till's log or recovery folder or works on a
descriptor opened there); then, for every such call and every error, a
fresh till runs the same purchase with that one call failing (strace's
fault injection: the process goes on), and clean retries of the order (new
TranIDs) follow until one reports a final outcome, as a POS would retry a
call that did not end in one. The switch double's journal then says, per
order, how many approved charges stand:

- double charge: more than one;
- lost approval: one, but no call reported APPROVED;
- false approval: none, but a call reported APPROVED;
- unsettled: no final outcome within the retries (an order blocked, as a
  disk fault hidden as "the switch does not know the earlier attempt" would
  block it);
- called corrupt: a call found a recovery file "corrupt" (what a failed
  write left behind).

Errors: EIO and ENOSPC at every file call; EMFILE and ENOMEM also at the
open that reads a kept recovery file. Linux, the shipped module, strace.
Reuses the kill sweep's till and journal (crash_points.py). Exits 1 when a
count is not 0.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crash_points  # noqa: E402

ERRORS = ("EIO", "ENOSPC")
READ_OPEN_ERRORS = ("EMFILE", "ENOMEM")
FINAL = ("APPROVED", "DECLINED", "REVERSED")
RETRIES = 4
# The approval, the call that settles an earlier attempt's approval, and an
# approval whose answer is lost (the module reverses it).
SCENARIOS = [s for s in crash_points.SCENARIOS
             if s.name in ("approval", "settling call", "lost answer")]

CALL = re.compile(r"^(\d+) +([a-z_0-9]+)\((.*)$")
RESULT = re.compile(r"= (-?\d+)")


def file_calls(trace, case_dir):
    """(name, occurrence, is the read-open of a recovery file) of each file
    call between the host's marks."""
    counts = collections.Counter()
    calls, inside, main, files = [], False, None, set()
    for line in open(trace, encoding="latin-1"):
        m = CALL.match(line)
        if not m:
            continue
        pid, name, rest = m.groups()
        main = main or pid
        if pid != main:
            continue
        counts[name] += 1
        if 'write(1, "mark=begin' in line:
            inside = True
            continue
        if inside and name == "write" and rest.startswith("1,"):
            break  # the host prints the results: the call has returned
        if not inside:
            continue
        fd = re.match(r"(\d+)[,)]", rest)
        on_file = fd is not None and int(fd.group(1)) in files
        names_file = case_dir in rest
        if name in ("openat", "open") and names_file:
            result = RESULT.search(rest.rsplit(")", 1)[-1])
            if result and int(result.group(1)) >= 0:
                files.add(int(result.group(1)))
        if name == "close" and on_file:
            files.discard(int(fd.group(1)))
        if names_file or on_file:
            read_open = (name in ("openat", "open") and ".cfx" in rest
                         and "O_RDONLY" in rest)
            calls.append((name, counts[name], read_open))
    return calls


class IoSweep(crash_points.Sweep):
    def record(self, scenario, label):
        case_dir, _, trace = self.record_trace(scenario, label)
        return file_calls(trace, case_dir)

    @staticmethod
    def result_of(out):
        found = re.search(r"^ResultText=(.*)$", out, re.M)
        return found.group(1).strip() if found else "(no result)"

    def try_fault(self, scenario, label, index, call, error):
        name, occurrence, _ = call
        case_id = "%s-%04d-%s" % (label, index, error)
        case_dir = self.new_case(os.path.join(label, case_id))
        order = case_id
        if scenario.settles and not self.leave_recovery_file(
                case_dir, order, scenario.amount, case_id + "-E"):
            return order, None, []
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                   "inject=%s:error=%s:when=%d" % (name, error, occurrence)
                   ] + self.host_command(case_dir, case_id + "-F", order,
                                         scenario.amount)
        rc, out = self.run(command)
        with open(os.path.join(case_dir, "faulted.out"), "w") as f:
            f.write("exit %s\n%s" % (rc, out))
        results = [self.result_of(out)]
        attempt = 0
        while results[-1] not in FINAL and attempt < RETRIES:
            attempt += 1
            rc, out = self.run(self.host_command(
                case_dir, "%s-R%d" % (case_id, attempt), order,
                scenario.amount))
            with open(os.path.join(case_dir, "retry.out"), "a") as f:
                f.write("exit %s\n%s" % (rc, out))
            results.append(self.result_of(out))
        logs = os.path.join(case_dir, "log")
        corrupt = any("Backup file seems corrupt" in open(
            os.path.join(logs, name), encoding="latin-1").read()
                      for name in os.listdir(logs))
        return order, rc, results + (["(called corrupt)"] if corrupt else [])

    def sweep_scenario(self, index, scenario):
        label = "%s%d" % (self.args.label, index)
        calls = self.record(scenario, label)
        work = [(i, call, error) for i, call in enumerate(calls)
                for error in ERRORS + (READ_OPEN_ERRORS if call[2] else ())]
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            outcomes = list(pool.map(
                lambda w: self.try_fault(scenario, label, *w), work))
        standing = collections.Counter()
        for entry in self.journal():
            if (entry.get("status") == "APPROVED"
                    and entry.get("reversedBy") == "-"):
                standing[entry.get("merchantOrderNumber")] += 1
        figures = collections.Counter()
        faults = []
        for (i, call, error), (order, rc, results) in zip(work, outcomes):
            if rc is None and not results:
                figures["setup failed"] += 1
                continue
            figures["tried"] += 1
            n = standing[order]
            corrupt = results[-1] == "(called corrupt)"
            if corrupt:
                results = results[:-1]
            kind = ("double charge" if n > 1 else
                    "lost approval" if n == 1 and "APPROVED" not in results
                    else "false approval" if n == 0 and "APPROVED" in results
                    else "unsettled" if results[-1] not in FINAL
                    else "called corrupt" if corrupt else None)
            if kind:
                figures[kind] += 1
                faults.append("  %s at %s #%d %s (order %s: %d standing, "
                              "calls ended %s)" % (kind, call[0], call[1],
                                                   error, order, n,
                                                   " / ".join(results)))
        print("%-8s %-16s file calls %3d, faults tried %4d, double charges "
              "%d, lost approvals %d, false approvals %d, unsettled %d, "
              "called corrupt %d%s"
              % ("so/io", scenario.name, len(calls), figures["tried"],
                 figures["double charge"], figures["lost approval"],
                 figures["false approval"], figures["unsettled"],
                 figures["called corrupt"],
                 ", %d setups failed" % figures["setup failed"]
                 if figures["setup failed"] else ""), flush=True)
        for line in faults[:self.args.show]:
            print(line)
        with open(os.path.join(self.work, "faults.txt"), "a") as f:
            f.writelines(line + "\n" for line in faults)
        return [figures[k] for k in ("tried", "double charge",
                                     "lost approval", "false approval",
                                     "unsettled", "called corrupt",
                                     "setup failed")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--faults-module", required=True,
                        help="the test build that leaves an earlier "
                        "attempt's recovery file")
    parser.add_argument("--host", required=True, nargs="+")
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--label", default="I")
    parser.add_argument("--show", type=int, default=5)
    args = parser.parse_args()
    args.wine, args.cwd = False, None

    sweep = IoSweep(args)
    shutil.rmtree(sweep.work, ignore_errors=True)
    sweep.start_simulator()
    totals = [0] * 7
    try:
        sweep.sent_point = sweep.find_sent_point()
        for index, scenario in enumerate(SCENARIOS):
            totals = [a + b for a, b in
                      zip(totals, sweep.sweep_scenario(index, scenario))]
    finally:
        sweep.stop_simulator()
    print("%-8s %-16s faults tried %4d, double charges %d, lost approvals "
          "%d, false approvals %d, unsettled %d, called corrupt %d"
          % ("so/io", "all", *totals[:6]))
    if totals[0] == 0 or any(totals[1:]):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
