#!/usr/bin/env python3
"""Kills the POS program at every step of a purchase and checks the money.

For each scenario a purchase is run once to list its steps; then, for every
step, a fresh till runs the same purchase and dies at that step, and a retry
of the same order (a new TranID, as a POS that numbers its attempts would
send) runs to its end at once. A second branch kills another fresh till at
the same step, sets the order's files back 31 minutes (a till that comes
back after the recovery file's 30 minutes) and then retries. A third does
the same, but the switch answers the first status enquiry of the order's
attempts with a busy fault (E503), which proves nothing: that retry must
charge nothing new, and the next one settles the order. The switch
double's journal then says, per order, how many approved charges stand
(approved and not reversed):

- double charge: more than one;
- lost approval: one, but the retry did not report APPROVED (a retry that
  gets PENDING asks again, as a POS should);
- false approval: none, but the retry reported APPROVED;
- left locked: the retry was refused as if the killed call still ran.

With --then query the killed till's order is asked about by QueryPurchase
(from another till) instead of retried, the way a POS's restart procedure
asks: every standing approval must be reported APPROVED with its STAN, and
the query must post no transact (the journal counts the order's transacts
before and after it). A further point, "after the call", lets the purchase
return and kills the till in its own bookkeeping, before anything it keeps.

Kill points (--kill):
  syscall  every system call of the DoPurchase call, by strace's fault
           injection (Linux; the shipped module). The call's window lies
           between the host's "mark" line and its first line of results.
  points   every fault point of the test build of the module (before and
           after each file write and each HTTP exchange); any target, also
           the DLL under wine (--wine).

The earlier attempt of the settling call is a run of the test build that
ends at the fault point just after its transact went out.

Standard library only. Prints one line of figures per scenario and exits 1
when any count is not 0 (0 with --report-only).
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SIMULATOR = os.path.join(ROOT, "tools", "kestra-switch-sim")
MERCHANT, TERMINAL, DEVICE, SERIAL = "M000123", "T0001", "PED0001", \
    "SN80000001"
ENDED_AT_FAULT_POINT = 86  # exit code of support/fault_point_exit.cpp
# The second branch: how far back the order's files are set after the kill.
AGED_MINUTES = 31
BRANCHES = ("at once", "%d min later" % AGED_MINUTES,
            "%d min later, enquiry busy" % AGED_MINUTES)
BUSY_BRANCH = 2
# The switch double's code for a transaction it does not know: the tills
# list it, as an installation lists its switch's code.
UNKNOWN_TRANSACTION_FAULTS = "E110"

# name, amount, whether an earlier attempt left its recovery file (the
# killed call is then the settling call).
Scenario = collections.namedtuple("Scenario", "name amount settles")
SCENARIOS = [
    Scenario("approval", "12.34", False),
    Scenario("settling call", "12.35", True),
    Scenario("time-out with reversal", "51.02", False),
    Scenario("lost answer", "51.09", False),
    Scenario("slow approval", "51.06", False),
]
# The double's slow approval (51.06): a status enquiry meanwhile finds it
# PENDING, and the retries ask again until it is done.
SLOW_MS = 300
PENDING_RETRIES = 30

# The kill point of a till that dies after the call returned.
AFTER_CALL = ("after the call", 0)

# What the check reads of each journal line.
JOURNAL_COLUMNS = {"transactionId", "status", "reversedBy",
                   "merchantOrderNumber", "STAN"}

LOCAL = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Sweep:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.url = None
        self.sim = None
        self.busy_answered = 0  # retries the busy fault answered

    # -- the switch double ------------------------------------------------

    def start_simulator(self):
        os.makedirs(self.work, exist_ok=True)
        port_file = os.path.join(self.work, "sim.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        log = open(os.path.join(self.work, "sim.log"), "wb")
        self.sim = subprocess.Popen(
            [sys.executable, SIMULATOR, "--port", "0", "--port-file",
             port_file, "--slow-ms", str(SLOW_MS)],
            stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        else:
            raise SystemExit("switch double did not start")
        self.port = open(port_file).read().strip()
        self.url = "http://127.0.0.1:%s" % self.port

    def stop_simulator(self):
        if self.sim:
            self.sim.terminate()
            self.sim.wait()

    def journal(self):
        with LOCAL.open(self.url + "/__sim/journal", timeout=30) as answer:
            lines = answer.read().decode("utf-8").splitlines()
        header = lines[0].split("\t")
        missing = JOURNAL_COLUMNS - set(header)
        if missing:
            raise SystemExit("the journal lacks " + ", ".join(sorted(missing)))
        return [dict(zip(header, line.split("\t"))) for line in lines[1:]]

    # -- running the till -------------------------------------------------

    def path_for_module(self, path):
        """A path as the module sees it: Z:\\... under wine."""
        if self.args.wine:
            return "Z:" + path.replace("/", "\\")
        return path

    def host_command(self, case_dir, tran, order, amount, module=None):
        sep = "\\" if self.args.wine else "/"
        folder = lambda name: self.path_for_module(
            os.path.join(case_dir, name)) + sep
        command = list(self.args.host)
        command += [module or self.args.module,
                    "init-ex", "127.0.0.1", self.port, MERCHANT, TERMINAL,
                    DEVICE, SERIAL, folder("log"), folder("recovery"),
                    "option", "UnknownTransactionFaults",
                    UNKNOWN_TRANSACTION_FAULTS]
        if tran is None:
            return command  # initialisation alone
        command += ["mark", "begin",
                    "purchase", "1", "TILL1", tran, "7", "Operator", order,
                    "0", "", amount, "0", "mark", "end"]
        return command

    def query_command(self, case_dir, order):
        command = self.host_command(case_dir, None, order, None)
        return command + ["query", "TILL2", order]

    def transacts_of(self, order):
        return sum(1 for entry in self.journal()
                   if entry.get("merchantOrderNumber") == order)

    def run(self, command, env=None, timeout=120):
        full_env = dict(os.environ)
        full_env.update(env or {})
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=full_env,
                                  cwd=self.args.cwd, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, ""
        return done.returncode, done.stdout.decode("latin-1")

    def new_case(self, label):
        case_dir = os.path.join(self.work, label)
        shutil.rmtree(case_dir, ignore_errors=True)
        os.makedirs(os.path.join(case_dir, "log"))
        os.makedirs(os.path.join(case_dir, "recovery"))
        return case_dir

    def leave_recovery_file(self, case_dir, order, amount, tran):
        """An earlier attempt whose till died once its transact was sent:
        the switch journaled it, the till's folder holds its file."""
        rc, _ = self.run(self.host_command(case_dir, tran, order, amount,
                                           self.args.faults_module),
                         {"KESTRA_FAULT_POINT": str(self.sent_point)})
        return rc == ENDED_AT_FAULT_POINT and os.listdir(
            os.path.join(case_dir, "recovery"))

    def find_sent_point(self):
        """Number of the fault point just after the first transact went
        out, counted from the start of the host program."""
        case_dir = self.new_case("sent")
        log = os.path.join(case_dir, "points.txt")
        self.run(self.host_command(case_dir, "sent-T", "sent", "12.34",
                                   self.args.faults_module),
                 {"KESTRA_FAULT_POINT_LOG": self.path_for_module(log)})
        for line in open(log, encoding="latin-1"):
            n, where = line.rstrip("\n").split(" ", 1)
            if where == "after http send":
                return int(n)
        raise SystemExit("no point after the transact was sent")

    # -- listing the steps ------------------------------------------------

    def record_trace(self, scenario, label):
        """One traced run of the scenario: its folder, order and trace."""
        case_dir, order = self.prepare(scenario, label, "record")
        trace = os.path.join(case_dir, "trace.txt")
        rc, out = self.run(["strace", "-f", "-qq", "-o", trace] +
                           self.host_command(case_dir, label + "-T", order,
                                             scenario.amount))
        if rc != 0:
            raise SystemExit("recording run of %s failed (%s):\n%s"
                             % (scenario.name, rc, out))
        return case_dir, order, trace

    def list_syscalls(self, scenario, label):
        """(name, occurrence) of every system call the DoPurchase call makes
        on the host's main thread."""
        case_dir, order, trace = self.record_trace(scenario, label)
        counts = collections.Counter()
        points, inside, main, others = [], False, None, set()
        deletion = re.compile(r'unlink(at)?\(.*AOOLLP18723_%s\.cfx"'
                              % re.escape(order))
        after_deletion = 0
        call = re.compile(r"^(\d+) +([a-z_0-9]+)\(")
        for line in open(trace, encoding="latin-1"):
            m = call.match(line)
            if not m:
                continue
            pid, name = m.group(1), m.group(2)
            main = main or pid
            if pid != main:
                # strace counts "when" per thread: another thread's calls
                # would move the kills.
                others.add(pid)
                continue
            counts[name] += 1
            if 'write(1, "mark=begin' in line:
                inside = True
                continue
            if inside and name == "write" and "write(1," in line:
                break  # the host prints the results: the call has returned
            if inside and after_deletion:
                after_deletion += 1
            elif inside:
                points.append((name, counts[name]))
                # The answer is in the caller's buffers before the file goes;
                # what follows (the order lock's release) is a till killed
                # once it had its answer, like one killed after the return.
                if deletion.search(line):
                    after_deletion = 1
        if after_deletion > 1:
            print("note: %s makes %d system calls after its recovery file's "
                  "deletion; they are not kill points"
                  % (scenario.name, after_deletion - 1))
        if others:
            print("note: %s ran %d more threads; their system calls are not "
                  "kill points" % (scenario.name, len(others)))
        return points

    def list_fault_points(self, scenario, label):
        """Numbers and names of the fault points the DoPurchase call
        passes: those of a whole run less those of initialisation."""
        def points_of(command, case_dir, name):
            log = os.path.join(case_dir, name)
            rc, out = self.run(command, {
                "KESTRA_FAULT_POINT_LOG": self.path_for_module(log)})
            if rc != 0:
                raise SystemExit("recording run of %s failed (%s):\n%s"
                                 % (scenario.name, rc, out))
            if not os.path.exists(log):
                return []
            return [line.rstrip("\n").split(" ", 1)
                    for line in open(log, encoding="latin-1")]
        case_dir, order = self.prepare(scenario, label, "init")
        before = len(points_of(self.host_command(case_dir, None, order, None),
                               case_dir, "points.txt"))
        case_dir, order = self.prepare(scenario, label, "record")
        every = points_of(self.host_command(case_dir, label + "-T", order,
                                            scenario.amount),
                          case_dir, "points.txt")
        return [(where, int(n)) for n, where in every[before:]]

    def prepare(self, scenario, label, suffix):
        case_dir = self.new_case(os.path.join(label, suffix))
        order = "%s-%s" % (label, suffix)
        if scenario.settles and not self.leave_recovery_file(
                case_dir, order, scenario.amount, order + "-E"):
            raise SystemExit("could not leave the recovery file of %s"
                             % scenario.name)
        return case_dir, order

    # -- one kill point ---------------------------------------------------

    def make_busy(self, prefix):
        """The switch double answers the next status enquiry about an id
        starting with prefix with its busy fault."""
        request = urllib.request.Request(
            "%s/__sim/busy?transactionId=%s&count=1" % (self.url, prefix),
            data=b"", method="POST")
        with LOCAL.open(request, timeout=30) as answer:
            answer.read()

    def try_point(self, scenario, label, index, point, branch):
        """Runs the purchase to its death at point, then the retry (in the
        later branches once the order's files are AGED_MINUTES old, in the
        last with the first enquiry busy). Returns (order, reached, retry
        result)."""
        aged = branch > 0
        case_id = "%s-%04d%s" % (label, index,
                                 ("", "-31m", "-31b")[branch])
        case_dir = self.new_case(os.path.join(label, case_id))
        order = case_id
        if scenario.settles and not self.leave_recovery_file(
                case_dir, order, scenario.amount, case_id + "-E"):
            return order, "setup failed", ""
        command = self.host_command(case_dir, case_id + "-K", order,
                                    scenario.amount)
        env = {}
        if point == AFTER_CALL:
            pass  # runs to its end; the till dies in its own bookkeeping
        elif self.args.kill == "syscall":
            name, occurrence = point
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                       "inject=%s:signal=KILL:when=%d" % (name, occurrence)
                       ] + command
        else:
            env["KESTRA_FAULT_POINT"] = str(point[1])
        rc, out = self.run(command, env)
        with open(os.path.join(case_dir, "killed.out"), "w") as f:
            f.write("exit %s\n%s" % (rc, out))
        died = rc in (-signal.SIGKILL, 128 + signal.SIGKILL,
                      ENDED_AT_FAULT_POINT)
        # Killed inside the call: the host had begun it and printed nothing
        # of its results.
        if point != AFTER_CALL and (not died or "mark=begin" not in out
                                    or "result=" in out):
            return order, "not reached", ""
        if aged:
            self.age_files(os.path.join(case_dir, "recovery"))
        busy = branch == BUSY_BRANCH
        if busy:
            self.make_busy(case_id)
        if self.args.then == "query":
            return (order, "reached") + self.ask(case_dir, order, busy)
        # The POS asks again while the switch is still at work, and after
        # the busy fault.
        for attempt in range(1, PENDING_RETRIES + 1):
            rc, out = self.run(self.host_command(
                case_dir, "%s-R%d" % (case_id, attempt), order,
                scenario.amount), {"KESTRA_FAULT_POINT": "0"})
            with open(os.path.join(case_dir, "retry.out"), "a") as f:
                f.write("exit %s\n%s" % (rc, out))
            found = re.search(r"^ResultText=(.*)$", out, re.M)
            result = found.group(1).strip() if found else \
                "(retry failed: %s)" % rc
            if result == "ERROR" and re.search(
                    r"^ResponseText=A purchase for this order is in progress",
                    out, re.M):
                result = "ERROR in progress"  # the killed till's lock
            elif result == "ERROR":
                # Its reason in short: the switch's error code, if any.
                said = re.search(r"^ResponseText=.*?\b(E\d+):", out, re.M)
                if said:
                    result += " " + said.group(1)
            if result == "ERROR E503" and busy:
                busy = False  # once; the next retry must settle
                self.busy_answered += 1
                continue
            if result != "PENDING":
                break
            time.sleep(0.1)
        return order, "reached", result

    def ask(self, case_dir, order, busy=False):
        """QueryPurchase until it says more than PENDING (and once more
        after the busy fault): (result, STAN, transacts the queries
        posted)."""
        before = self.transacts_of(order)
        result, stan = "", ""
        for _ in range(PENDING_RETRIES):
            rc, out = self.run(self.query_command(case_dir, order),
                               {"KESTRA_FAULT_POINT": "0"})
            with open(os.path.join(case_dir, "query.out"), "a") as f:
                f.write("exit %s\n%s" % (rc, out))
            found = re.search(r"^ResultText=(.*)$", out, re.M)
            result = found.group(1).strip() if found else \
                "(query failed: %s)" % rc
            found = re.search(r"^STAN=(.*)$", out, re.M)
            stan = found.group(1).strip() if found else ""
            if result == "ERROR" and busy and re.search(
                    r"^ResponseText=.*?\bE503:", out, re.M):
                busy = False  # once; the next query must settle
                self.busy_answered += 1
                continue
            if result != "PENDING":
                break
            time.sleep(0.1)
        return result, stan, self.transacts_of(order) - before

    @staticmethod
    def age_files(folder):
        """Sets every file of the folder AGED_MINUTES back."""
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns,
                               st.st_mtime_ns - AGED_MINUTES * 60 * 10**9))

    # -- a scenario -------------------------------------------------------

    def sweep(self, index, scenario):
        label = "%s%d" % (self.args.label, index)
        points = (self.list_syscalls if self.args.kill == "syscall"
                  else self.list_fault_points)(scenario, label)
        if self.args.one_per_kind:
            seen = set()
            points = [p for p in points
                      if p[0] not in seen and not seen.add(p[0])]
        if self.args.then == "query":
            points.append(AFTER_CALL)
        # Both branches of a point side by side: the same steps, each on
        # its own till and order.
        work = [(i, point, branch) for i, point in enumerate(points)
                for branch in range(len(BRANCHES))
                if branch in self.args.branches]
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            outcomes = list(pool.map(
                lambda item: self.try_point(scenario, label, item[0], item[1],
                                            item[2]), work))
        standing = collections.Counter()
        self.stans = collections.defaultdict(set)
        for entry in self.journal():
            if (entry.get("status") == "APPROVED"
                    and entry.get("reversedBy") == "-"):
                standing[entry.get("merchantOrderNumber")] += 1
                self.stans[entry.get("merchantOrderNumber")].add(
                    entry.get("STAN"))
        results = {}
        for branch in self.args.branches:
            results[branch] = self.report(
                scenario, branch,
                [(item[1], outcome) for item, outcome in zip(work, outcomes)
                 if item[2] == branch], standing)
        return results

    def report(self, scenario, branch, tried, standing):
        """Prints one branch's figures; returns (reached, double charges,
        lost approvals, false approvals)."""
        figures = collections.Counter()
        retries = collections.Counter()
        faults = []
        name = scenario.name + ("" if branch == 0 else
                                ", " + BRANCHES[branch])
        for point, (order, state, retry, *asked) in tried:
            figures[state] += 1
            if state != "reached":
                continue
            retries[retry] += 1
            n = standing[order]
            stan, posted = asked if asked else (None, 0)
            kind = ("left locked" if retry == "ERROR in progress" else
                    "transact posted by the query" if posted else
                    "double charge" if n > 1 else
                    "lost approval" if n == 1 and retry != "APPROVED" else
                    "lost approval" if (n == 1 and stan is not None
                                        and stan not in self.stans[order])
                    else
                    "false approval" if n == 0 and retry == "APPROVED" else
                    None)
            if kind:
                figures[kind] += 1
                if kind == "transact posted by the query":
                    figures["double charge"] += 1
                faults.append("  %s at %s #%d (order %s: %d standing, "
                              "%s %s)" % (kind, point[0], point[1], order,
                                          n, self.args.then, retry or "-"))
        print("%-8s %-36s kill points %4d tried (%d not reached%s), "
              "double charges %d, lost approvals %d, false approvals %d%s"
              % (self.args.target_name, name, figures["reached"],
                 figures["not reached"],
                 ", %d setups failed" % figures["setup failed"]
                 if figures["setup failed"] else "",
                 figures["double charge"], figures["lost approval"],
                 figures["false approval"],
                 ", orders left locked %d" % figures["left locked"]
                 if figures["left locked"] else ""), flush=True)
        print("  %s ended " % ("queries" if self.args.then == "query"
                               else "retries") + ", ".join(
            "%s %d" % item for item in sorted(retries.items())))
        shown = faults[:self.args.show]
        for line in shown:
            print(line)
        if len(faults) > len(shown):
            print("  ... %d more in %s" % (len(faults) - len(shown),
                                          os.path.join(self.work,
                                                       "faults.txt")))
        with open(os.path.join(self.work, "faults.txt"), "a") as f:
            f.writelines(line + "\n" for line in faults)
        # An order its killed till left locked counts against the figures
        # as a lost approval would: the POS cannot settle it.
        return (figures["reached"], figures["double charge"],
                figures["lost approval"] + figures["left locked"],
                figures["false approval"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kill", choices=("syscall", "points"),
                        required=True)
    parser.add_argument("--module", required=True,
                        help="the module as the host loads it")
    parser.add_argument("--host", required=True, nargs="+",
                        help="the host program (and its runner, e.g. wine)")
    parser.add_argument("--faults-module",
                        help="the test build of the module, which leaves "
                        "the recovery file of an earlier attempt (default: "
                        "--module)")
    parser.add_argument("--wine", action="store_true",
                        help="the module runs under wine: Windows paths")
    parser.add_argument("--cwd", default=None,
                        help="folder the host runs in")
    parser.add_argument("--work", required=True,
                        help="folder for the tills' files (emptied)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--target-name", default="native")
    parser.add_argument("--label", default="C",
                        help="start of every order number")
    parser.add_argument("--scenario", action="append",
                        help="only the scenarios of these names")
    parser.add_argument("--show", type=int, default=5,
                        help="faults listed per scenario")
    parser.add_argument("--one-per-kind", action="store_true",
                        help="only the first point of each kind (e.g. "
                        "\"before file write\") per scenario: for a build "
                        "of the same source whose every point another sweep "
                        "tries")
    parser.add_argument("--report-only", action="store_true",
                        help="exit 0 whatever the figures")
    parser.add_argument("--branch", choices=("now", "aged", "busy", "all"),
                        default="all",
                        help="retry at once, once the files are %d minutes "
                        "old, the same with the first enquiry busy, or all "
                        "three (default)" % AGED_MINUTES)
    parser.add_argument("--then", choices=("retry", "query"),
                        default="retry",
                        help="after the kill: retry the purchase (default) "
                        "or ask QueryPurchase")
    args = parser.parse_args()
    args.faults_module = args.faults_module or args.module
    args.branches = {"now": [0], "aged": [1], "busy": [BUSY_BRANCH],
                     "all": [0, 1, BUSY_BRANCH]}[args.branch]

    sweep = Sweep(args)
    shutil.rmtree(sweep.work, ignore_errors=True)
    sweep.start_simulator()
    sweep.sent_point = sweep.find_sent_point()
    totals = {branch: [0, 0, 0, 0] for branch in args.branches}
    try:
        for index, scenario in enumerate(SCENARIOS):
            if args.scenario and scenario.name not in args.scenario:
                continue
            for branch, figures in sweep.sweep(index, scenario).items():
                totals[branch] = [a + b for a, b in zip(totals[branch],
                                                        figures)]
    finally:
        sweep.stop_simulator()
    if BUSY_BRANCH in args.branches:
        print("%-8s busy faults answered %d retries" % (args.target_name,
                                                        sweep.busy_answered))
    for branch in args.branches:
        print("%-8s %-36s kill points %4d tried, double charges %d, "
              "lost approvals %d, false approvals %d"
              % (args.target_name, "all" + ("" if branch == 0 else
                                            ", " + BRANCHES[branch]),
                 *totals[branch]))
    if any(t[0] == 0 for t in totals.values()):
        print("no kill point was reached")
        return 1
    if any(any(t[1:]) for t in totals.values()) and not args.report_only:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
