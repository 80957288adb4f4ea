#!/usr/bin/env python3
"""Fails the Nth system call of every operation of the guard, for every N, and checks what is left.

For each operation and each family of system calls: the operation runs once cleanly under strace to
count how often each call of the family is made (per thread: strace counts injections per call and per
tracee), then, for every N up to that count, a fresh fixture is made, the operation runs with its Nth
call failing (EIO; ENOSPC for the calls that write; and a disk that stays full from the Nth write on),
and a fresh process checks that nothing was lost and that every failure was told.

    run_faults.py --driver build/tests/faults/fault_driver            # CI: EIO, N sampled
    run_faults.py --driver build/tests/faults/fault_driver --full     # every N, every error
    run_faults.py ... --ops fix,backup --families write,sync --report-only

Exit status: 1 when a violation was found (0 with --report-only), 2 when the suite itself cannot run
(a clean run that does not verify, strace missing).
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

OPS = ["startup", "rest", "addfolder", "addfiles", "backup", "fix", "remove", "save", "server-add", "server-backup",
       "server-deploy", "server-quarantine", "server-accept", "server-settings"]

# The families, as the guard's code meets them. writev is left out on purpose: the driver writes its
# report with it, and the core never calls it.
FAMILIES = collections.OrderedDict([
    ("open", ["open", "openat", "openat2", "creat"]),
    ("read", ["read", "pread64", "readv"]),
    ("write", ["write", "pwrite64"]),
    ("close", ["close"]),
    ("stat", ["fstat", "newfstatat", "statx", "stat", "lstat"]),
    ("access", ["faccessat", "faccessat2", "access"]),
    ("fcntl", ["fcntl"]),
    ("getdents", ["getdents64"]),
    ("rename", ["rename", "renameat", "renameat2"]),
    # The guard links its copies with linkat; link is the driver's own, for the files a site drops.
    ("link", ["linkat"]),
    ("unlink", ["unlink", "unlinkat", "rmdir"]),
    ("mkdir", ["mkdir", "mkdirat"]),
    ("sync", ["fsync", "fdatasync", "syncfs"]),
    ("chmod-chown", ["fchmod", "fchmodat", "chmod", "fchown", "fchownat", "chown", "lchown"]),
    ("utime", ["utimensat", "futimesat", "utimes"]),
    ("ftruncate", ["ftruncate", "truncate"]),
    ("inotify", ["inotify_add_watch", "inotify_rm_watch"]),
    ("fanotify", ["fanotify_init", "fanotify_mark"]),
    ("handle", ["name_to_handle_at"]),
    ("flock", ["flock"]),
    ("fallocate", ["fallocate"]),
    ("copy_file_range", ["copy_file_range"]),
    ("lseek", ["lseek"]),
    ("statfs", ["statfs", "fstatfs"]),
])

# Calls that may meet a full disk, and those that keep meeting it once it is full.
NO_ROOM_CALLS = {"write", "pwrite64", "fallocate", "copy_file_range", "ftruncate", "mkdir", "mkdirat",
                 "rename", "renameat", "renameat2", "linkat", "fsync", "fdatasync", "syncfs"}
FULL_DISK_CALLS = {"write", "pwrite64", "fallocate", "copy_file_range"}

# In CI mode: the first few values of N per call, and this many more spread evenly up to the last call.
CI_FIRST = 5
CI_SAMPLES = 12
# The server guard's operations start as the core does, which the others sample already: fewer of each.
CI_SERVER_FIRST = 3
CI_SERVER_SAMPLES = 8
RUN_TIMEOUT = 120

CALL_LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\(")
RESUMED_LINE = re.compile(r"^(\d+)\s+<\.\.\. ([a-z0-9_]+) resumed>")


class SuiteError(Exception):
    pass


def environment():
    env = dict(os.environ)
    # A zone given in the variable itself: no zone file is read, so no injected call lands there, and
    # stamps read the same in every process.
    env["TZ"] = "UTC0"
    env["LC_ALL"] = "C"
    return env


def sh(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=environment(), **kw)


def setup(driver, op, root):
    r = sh([driver, "setup", op, root], timeout=RUN_TIMEOUT)
    if r.returncode != 0:
        raise SuiteError(f"setup {op} failed: {r.stderr.strip()}")


def run_traced(driver, op, root, trace_set, inject=None):
    """Runs the operation under strace; returns (trace lines, exit status or 'hung')."""
    trace_file = os.path.join(root, "strace.out")
    args = ["strace", "-f", "-qq", "-o", trace_file, "-e", "trace=" + ",".join(trace_set)]
    if inject:
        args += ["-e", "inject=" + inject]
    args += [driver, "run", op, root]
    # The report goes to descriptor 3, opened here, so the run never opens it itself; so does the file a
    # deploy rewrites (meta/fd4 names it), on descriptor 4.
    try:
        with open(os.path.join(root, "meta", "fd4")) as f:
            rewritten = f.read()
    except OSError:
        rewritten = ""
    wrapper = ["sh", "-c", 'exec 3>"$0"; if [ -n "$1" ]; then exec 4<>"$1"; fi; shift; exec "$@"',
               os.path.join(root, "report"), rewritten] + args
    try:
        r = sh(wrapper, timeout=RUN_TIMEOUT)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = "hung"
    try:
        with open(trace_file, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        lines = []
    return lines, status


def verify(driver, op, root):
    r = sh([driver, "verify", op, root], timeout=RUN_TIMEOUT)
    found = []
    for line in r.stdout.splitlines():
        parts = line.split("\t", 2)
        if len(parts) == 3 and parts[0] == "VIOLATION":
            found.append((parts[1], parts[2]))
    if r.returncode not in (0, 1) or (r.returncode == 1 and not found):
        found.append(("verify-failed", (r.stderr or r.stdout).strip()[:200]))
    return found


def count_calls(lines, names):
    """How many times each call was made, in the thread that made it most often."""
    per = collections.Counter()
    for line in lines:
        m = CALL_LINE.match(line)
        if m and m.group(2) in names:
            per[(m.group(2), m.group(1))] += 1
    most = collections.Counter()
    for (name, _tid), n in per.items():
        most[name] = max(most[name], n)
    return most


def spread(count, samples, first_few=CI_FIRST):
    """Every N, or the first few (start-up reads the state files there) and the rest evenly spread."""
    if samples is None or count <= samples + first_few:
        return list(range(1, count + 1))
    first = set(range(1, first_few + 1))
    return sorted(first | {1 + round(i * (count - 1) / (samples - 1)) for i in range(samples)})


class Case:
    def __init__(self, op, family, call, error, when):
        self.op, self.family, self.call, self.error, self.when = op, family, call, error, when

    def inject(self):
        return f"{self.call}:error={self.error}:when={self.when}"

    def label(self):
        return f"{self.op} {self.call}:{self.error}:when={self.when}"


def run_case(driver, work, case, keep):
    root = tempfile.mkdtemp(prefix=f"{case.op}-{case.call}-", dir=work)
    try:
        setup(driver, case.op, root)
        lines, status = run_traced(driver, case.op, root, [case.call], case.inject())
        injected = [m.group(2) for line in lines if "(INJECTED)" in line
                    for m in [CALL_LINE.match(line) or RESUMED_LINE.match(line)] if m]
        with open(os.path.join(root, "injected"), "w") as f:
            f.write("".join(name + "\n" for name in injected))
        found = verify(driver, case.op, root)
        if status == "hung":
            found.append(("run-hung", f"no end within {RUN_TIMEOUT} s"))
        elif isinstance(status, int) and status < 0:
            found.append(("run-crashed", f"killed by signal {-status}"))
        return case, bool(injected), found
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)


def plan(driver, work, ops, families, full):
    """The clean runs: each must verify, and gives the counts the cases are made from."""
    every_call = sorted({c for f in families for c in FAMILIES[f]})
    cases = []
    counts = {}
    for op in ops:
        root = tempfile.mkdtemp(prefix=f"{op}-clean-", dir=work)
        setup(driver, op, root)
        lines, status = run_traced(driver, op, root, every_call)
        if status != 0:
            raise SuiteError(f"the clean run of {op} ended with {status}")
        found = verify(driver, op, root)
        if found:
            raise SuiteError(f"the clean run of {op} does not verify: {found[:3]}")
        shutil.rmtree(root, ignore_errors=True)
        most = count_calls(lines, set(every_call))
        counts[op] = most
        for family in families:
            for call in FAMILIES[family]:
                n = most.get(call, 0)
                if n == 0:
                    continue
                server = op.startswith("server-")
                samples = None if full else CI_SERVER_SAMPLES if server else CI_SAMPLES
                first_few = CI_SERVER_FIRST if server else CI_FIRST
                for when in spread(n, samples, first_few):
                    cases.append(Case(op, family, call, "EIO", when))
                if full and call in NO_ROOM_CALLS:
                    for when in range(1, n + 1):
                        cases.append(Case(op, family, call, "ENOSPC", when))
                if call in FULL_DISK_CALLS:
                    for when in spread(n, samples, first_few):
                        cases.append(Case(op, family, call, "ENOSPC", f"{when}+"))
    return cases, counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--driver", required=True, help="the built fault_driver")
    ap.add_argument("--full", action="store_true", help="every N, EIO and ENOSPC (for bench/)")
    ap.add_argument("--report-only", action="store_true", help="exit 0 even when violations are found")
    ap.add_argument("--ops", default=",".join(OPS))
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--work", default=None, help="folder for the fixtures (default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep every fixture (only with --work)")
    ap.add_argument("--out", default=None, help="also write the table to this file")
    ap.add_argument("--examples", type=int, default=1, help="examples shown per violation kind and cell")
    args = ap.parse_args()

    if shutil.which("strace") is None:
        print("strace is not installed", file=sys.stderr)
        return 2
    driver = os.path.realpath(args.driver)
    ops = [o for o in args.ops.split(",") if o]
    families = [f for f in args.families.split(",") if f]
    for o in ops:
        if o not in OPS:
            print(f"unknown operation {o}", file=sys.stderr)
            return 2
    for f in families:
        if f not in FAMILIES:
            print(f"unknown family {f}", file=sys.stderr)
            return 2

    own_work = args.work is None
    work = os.path.realpath(args.work or tempfile.mkdtemp(prefix="vostrelund-faults-"))
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    try:
        cases, counts = plan(driver, work, ops, families, args.full)
        print(f"{len(cases)} runs ({'full' if args.full else 'CI'} mode), {args.jobs} at a time", flush=True)
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(run_case, driver, work, c, args.keep) for c in cases]
            for i, fut in enumerate(concurrent.futures.as_completed(futures), 1):
                results.append(fut.result())
                if i % 100 == 0:
                    print(f"  {i}/{len(cases)}", flush=True)
    except SuiteError as e:
        print(f"fault suite cannot run: {e}", file=sys.stderr)
        return 2
    finally:
        if own_work and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started

    text = table(results, ops, families, counts, args, elapsed)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n")
    violations = sum(1 for _, _, found in results if found)
    if violations and not args.report_only:
        return 1
    return 0


def table(results, ops, families, counts, args, elapsed):
    cells = collections.OrderedDict()
    kinds = collections.OrderedDict()
    not_hit = 0
    for case, injected, found in results:
        cell = cells.setdefault((case.op, case.family), {"runs": 0, "bad": 0, "kinds": collections.Counter()})
        cell["runs"] += 1
        if not injected:
            not_hit += 1
        if found:
            cell["bad"] += 1
        for kind, detail in {k: d for k, d in found}.items():
            cell["kinds"][kind] += 1
            kinds.setdefault(kind, [])
            if len(kinds[kind]) < max(args.examples, 1) * 3:
                kinds[kind].append(f"{case.label()}: {detail}")

    out = []
    mode = "full (EIO and ENOSPC at every N, disk full from N on)" if args.full else \
        f"CI (EIO at N = 1..{CI_FIRST} and {CI_SAMPLES} more spread to the last call, for the server " \
        f"guard's 1..{CI_SERVER_FIRST} and {CI_SERVER_SAMPLES} more; disk full from N on)"
    out.append(f"Fault sweep, {mode}: {len(results)} runs in {elapsed:.0f} s; "
               f"{sum(1 for r in results if r[2])} with violations; "
               f"{not_hit} runs whose fault never fired (a call of another thread, or made fewer times)")
    out.append("")
    out.append(f"{'operation':<17} {'family':<16} {'runs':>5} {'viol.':>5}  kinds (runs)")
    out.append("-" * 100)
    for op in ops:
        for family in families:
            cell = cells.get((op, family))
            if not cell:
                continue
            k = ", ".join(f"{kind} ({n})" for kind, n in cell["kinds"].most_common())
            out.append(f"{op:<17} {family:<16} {cell['runs']:>5} {cell['bad']:>5}  {k}")
    out.append("")
    out.append("Calls counted in the clean runs (most in one thread):")
    for op in ops:
        out.append(f"  {op}: " + ", ".join(f"{c} {n}" for c, n in sorted(counts[op].items())))
    out.append("")
    out.append("Violations by kind, with examples:")
    for kind, examples in kinds.items():
        total = sum(cell["kinds"][kind] for cell in cells.values())
        out.append(f"  {kind}: {total} runs")
        for e in examples:
            out.append(f"      {e[:220]}")
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())
