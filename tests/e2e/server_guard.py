#!/usr/bin/env python3
"""The server guard's whole life, driven by its command line as an administrator would, on real files.

usage: server_guard.py VOSTRELUNDD VOSTRELUNDCTL JOURNAL_CATCH root|user

The test binds the notify socket itself (NOTIFY_SOCKET) and reads what the daemon tells systemd; as root,
the daemon runs under journal_catch, which stands at the journal's socket in a private mount namespace,
and the records it received are read back with their fields. As a user, the daemon and every command run
as the user nobody.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

DAEMON, CTL, CATCH, MODE = sys.argv[1:5]
DESKTOP = sys.argv[5] if len(sys.argv) > 5 else ""  # the desktop program, to show the two never share a state
AS_USER = MODE == "user"
if os.geteuid() != 0:
    print("SKIP: the test needs root (as a user, it runs the guard as nobody)")
    sys.exit(77)

ROOT = tempfile.mkdtemp(prefix="vostrelund-server-")
os.chmod(ROOT, 0o755)
SITE = ROOT + "/site/"
STATE = ROOT + "/state"
RUN = ROOT + "/run"
METRICS = ROOT + "/metrics"
SOCK = RUN + "/vostrelund.sock"
NOTIFY = ROOT + "/notify.sock"
JOURNAL = ROOT + "/journal.txt"
NOBODY = 65534
daemon = None
failures = []


def user_prefix():
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] if AS_USER else []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    try:
        with open(ROOT + "/daemon.err", errors="replace") as err:
            print("daemon stderr (end):\n" + "".join(err.readlines()[-30:]), file=sys.stderr)
    except OSError:
        pass
    cleanup()
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def ctl(*args, json_out=False, as_nobody=None):
    prefix = user_prefix() if as_nobody is None else (
        ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] if as_nobody else [])
    command = prefix + [CTL, "--socket", SOCK] + (["--json"] if json_out else []) + list(args)
    done = subprocess.run(command, capture_output=True, timeout=120)
    out = done.stdout.decode(errors="replace")
    err = done.stderr.decode(errors="replace")
    if json_out:
        return done.returncode, (json.loads(out) if out.strip() else None), err
    return done.returncode, out, err


def raw_request(data):
    """Sends bytes to the socket as they are and returns the reply line as JSON (None when none came)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(SOCK)
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the guard answered and closed before all was sent: the reply waits to be read
    reply = b""
    try:
        while not reply.endswith(b"\n"):
            got = s.recv(65536)
            if not got:
                break
            reply += got
    except socket.timeout:
        pass
    s.close()
    return json.loads(reply) if reply.strip() else None


def pending_alerts():
    return ctl("status", json_out=True)[1]["data"]["alerts"]


def wait_for(seconds, predicate, what):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.1)
    fail("waited %d s for %s" % (seconds, what))


def write(path, content, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)
    os.chmod(path, mode)
    if AS_USER:
        os.chown(path, NOBODY, NOBODY)


def read(path):
    with open(path) as f:
        return f.read()


notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
notify.bind(NOTIFY)
os.chmod(NOTIFY, 0o777)
notify.settimeout(0.2)
messages = []
lock = threading.Lock()


def receive_notify():
    # Read at once, as systemd does: a full queue would hold the guard in its send.
    while True:
        try:
            data = notify.recv(65536).decode(errors="replace")
        except socket.timeout:
            continue
        except OSError:
            return
        with lock:
            messages.append(data)


threading.Thread(target=receive_notify, daemon=True).start()


def drain_notify():
    pass


def notified(key):
    with lock:
        return any(line == key or line.startswith(key) for m in messages for line in m.split("\n"))


def start(catch_journal):
    global daemon
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "STATE_DIRECTORY": STATE, "RUNTIME_DIRECTORY": RUN,
           "NOTIFY_SOCKET": NOTIFY, "WATCHDOG_USEC": "3000000", "TZ": "UTC"}
    command = user_prefix() + [DAEMON]
    if catch_journal:
        command = [CATCH, JOURNAL, "--"] + command
    with lock:
        messages.clear()
    daemon = subprocess.Popen(command, env=env, stdout=open(ROOT + "/daemon.out", "ab"),
                              stderr=open(ROOT + "/daemon.err", "ab"), start_new_session=True)
    wait_for(60, lambda: notified("READY=1") or daemon.poll() is not None, "READY=1")
    check(daemon.poll() is None, "the daemon ended at start with %s" % daemon.poll())


def stop():
    daemon.send_signal(signal.SIGTERM)
    code = daemon.wait(timeout=60)
    check(code == 0, "the daemon ended with %d on SIGTERM" % code)


def cleanup():
    # The daemon may run under journal_catch: the whole session goes, so that no guard outlives the test.
    if daemon is not None and daemon.poll() is None:
        try:
            os.killpg(daemon.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        daemon.wait()
    shutil.rmtree(ROOT, ignore_errors=True)


def state_bytes():
    """The state files as they are, to show that a refused command changed nothing."""
    out = {}
    for name in ("vostrelund.dta", "vostrelund.ini", "vostrelund.trees", "vostrelundd.conf"):
        try:
            with open(os.path.join(STATE, name), "rb") as f:
                out[name] = f.read()
        except FileNotFoundError:
            out[name] = None
    out["Backup"] = sorted(os.listdir(STATE + "/Backup")) if os.path.isdir(STATE + "/Backup") else []
    return out


try:
    for folder in (STATE, RUN, RUN + "2", METRICS):
        os.makedirs(folder)
        if AS_USER:
            os.chown(folder, NOBODY, NOBODY)
    os.makedirs(SITE)
    if AS_USER:
        os.chown(SITE, NOBODY, NOBODY)
    write(SITE + "index.html", "<h1>home</h1>")
    write(SITE + "sub/page.html", "page")
    write(SITE + "sub/old.html", "old")
    if AS_USER:
        os.chown(SITE + "sub", NOBODY, NOBODY)

    # The journal's socket is stood in for in a private mount namespace; where none may be made, the rest
    # is tested all the same and the journal's fields are not.
    CATCHING = not AS_USER and subprocess.run([CATCH, "/dev/null", "--", "true"]).returncode == 0
    if not AS_USER and not CATCHING:
        print("NOTE: no private mount namespace here: the journal's fields are not checked")

    # Start: READY once the first pass is done, with a status in a few words.
    start(catch_journal=CATCHING)
    check(notified("STATUS="), "no STATUS= sent: %r" % messages)
    wait_for(5, lambda: notified("WATCHDOG=1"), "WATCHDOG=1 with WATCHDOG_USEC set")
    code, out, _ = ctl("status")
    check(code == 0 and "Guard: running" in out and "Watched files: 0" in out, "status of an empty guard: %d %s" % (code, out))

    # Contents too: a defacement within the second of the copy keeps the stamp.
    check(ctl("settings", "compare-contents", "yes")[0] == 0, "settings compare-contents")

    # The administrator's command, for each alert and each fix, with the facts in its environment.
    hook = 'env | grep ^VOSTRELUND_ | sort > "%s/hook-$VOSTRELUND_EVENT-$$"' % METRICS
    check(ctl("settings", "alert-command", hook)[0] == 0, "settings alert-command")

    # add: a tree, as Add folder structure walks it; repeating it changes nothing.
    code, out, err = ctl("add", SITE)
    check(code == 0 and "Added 3 file(s)" in out, "add: %d %s %s" % (code, out, err))
    before = state_bytes()
    code, out, _ = ctl("add", SITE)
    check(code == 0 and "3 already watched" in out, "add again: %d %s" % (code, out))
    check(state_bytes()["Backup"] == before["Backup"], "a repeated add made new copies")
    code, listed, _ = ctl("list", json_out=True)
    rows = sorted(r["path"] for r in listed["data"]["rows"])
    check(rows == [SITE + "index.html", SITE + "sub/old.html", SITE + "sub/page.html"], "list: %r" % rows)

    # A defacement: the alert, the countdown in the status, and the fix when it runs out.
    write(SITE + "index.html", "<h1>owned</h1>")
    wait_for(10, lambda: ctl("status")[0] == 1, "the alert")
    code, st, _ = ctl("status", json_out=True)
    alerts = st["data"]["alerts"]
    check([a["path"] for a in alerts] == [SITE + "index.html"], "alerts: %r" % alerts)
    check(0 < st["data"]["countdown_seconds"] <= 20, "countdown: %r" % st["data"])
    wait_for(30, lambda: read(SITE + "index.html") == "<h1>home</h1>", "the automatic fix")
    wait_for(5, lambda: ctl("status")[0] == 0, "a clean status after the fix")
    wait_for(5, lambda: len([n for n in os.listdir(METRICS) if n.startswith("hook-")]) == 2, "the alert command's runs")
    hooks = {n.split("-")[1]: read(METRICS + "/" + n) for n in os.listdir(METRICS) if n.startswith("hook-")}
    check(re.search(r"^VOSTRELUND_ALERT=(Date|Size) mismatch$", hooks.get("alert", ""), re.M) and
          "VOSTRELUND_PATH=%sindex.html\n" % SITE in hooks["alert"], "the alert command's environment: %r" % hooks)
    check("VOSTRELUND_EVENT=restored\n" in hooks.get("restored", ""), "the fix's command: %r" % hooks)
    ctl("settings", "alert-command", "")

    # ignore and fix, with auto fix off.
    code, out, _ = ctl("settings", "auto-fix", "no")
    check(code == 0, "settings auto-fix no: %d %s" % (code, out))
    write(SITE + "sub/page.html", "defaced")
    wait_for(10, lambda: ctl("status")[0] == 1, "the second alert")
    code, out, _ = ctl("ignore")
    check(code == 0 and "Ignored 1" in out, "ignore: %d %s" % (code, out))
    check(read(SITE + "sub/page.html") == "defaced", "ignore restored the file")
    wait_for(10, lambda: ctl("status")[0] == 1, "the alert coming again after ignore")
    code, out, _ = ctl("fix")
    check(code == 0 and "Restored 1" in out, "fix: %d %s" % (code, out))
    check(read(SITE + "sub/page.html") == "page", "fix did not restore the page")
    code, out, _ = ctl("fix")
    check(code == 0 and "nothing to fix" in out, "fix with nothing pending: %d %s" % (code, out))
    ctl("settings", "auto-fix", "yes")

    # A pause for a while: no alert while it lasts, the alert once it has ended by itself.
    code, out, _ = ctl("pause", "--for", "3s")
    check(code == 0 and "Paused until" in out, "pause: %d %s" % (code, out))
    write(SITE + "index.html", "paused defacement")
    time.sleep(1.5)
    code, st, _ = ctl("status", json_out=True)
    check(st["data"]["state"] == "paused" and not st["data"]["alerts"], "status while paused: %r" % st["data"])
    wait_for(10, lambda: ctl("status")[0] == 1, "the alert after the pause ended")
    ctl("fix")
    check(read(SITE + "index.html") == "<h1>home</h1>", "not restored after the pause")

    # A deploy: what it wrote gets new copies, what it made gets rows, what it removed loses its row.
    code, out, err = ctl("deploy", "--", "sh", "-c",
                         "echo v2 > %sindex.html; echo new > %ssub/new.html; rm %ssub/old.html" % (SITE, SITE, SITE))
    check(code == 0, "deploy: %d %s %s" % (code, out, err))
    code, listed, _ = ctl("list", json_out=True)
    rows = sorted(r["path"] for r in listed["data"]["rows"])
    check(rows == [SITE + "index.html", SITE + "sub/new.html", SITE + "sub/page.html"], "list after deploy: %r" % rows)
    time.sleep(2.5)
    code, out, _ = ctl("status")
    check(code == 0, "the deploy's changes raised alerts: %s" % out)
    check(read(SITE + "index.html") == "v2\n", "the deploy's page was restored")

    # A deploy that fails accepts nothing: its change is found and restored like any damage.
    code, out, err = ctl("deploy", "--", "sh", "-c", "echo broken > %sindex.html; exit 3" % SITE)
    check(code == 3, "a failed deploy passed on %d" % code)
    wait_for(10, lambda: ctl("status")[0] == 1, "the alert after a failed deploy")
    ctl("fix")
    check(read(SITE + "index.html") == "v2\n", "the failed deploy's change stayed")

    # A file that appears in the tree: reported, and with quarantine on, moved away with its origin noted.
    write(SITE + "sub/shell.php", "<?php system($_GET['c']); ?>")
    wait_for(10, lambda: "shell.php" in ctl("status")[1], "the new file reported")
    check(os.path.exists(SITE + "sub/shell.php"), "reporting alone moved the file")
    code, out, _ = ctl("settings", "new-files", "quarantine")
    check(code == 0, "settings new-files: %s" % out)
    write(SITE + "up.php", "<?php eval($_POST['x']); ?>")
    wait_for(10, lambda: not os.path.exists(SITE + "up.php"), "the quarantine")
    quarantined = [n for n in os.listdir(STATE + "/Quarantine") if n.endswith("up.php")]
    check(len(quarantined) == 1, "quarantine holds %r" % os.listdir(STATE + "/Quarantine"))
    check(read(STATE + "/Quarantine/" + quarantined[0] + ".from") == SITE + "up.php\n", "origin not recorded")
    code, out, _ = ctl("accept", SITE + "up.php")
    check(code == 0 and os.path.exists(SITE + "up.php"), "accept: %d %s" % (code, out))
    code, listed, _ = ctl("list", json_out=True)
    check(SITE + "up.php" in [r["path"] for r in listed["data"]["rows"]], "accepted file not on the list")
    # remove: the row and its copy go; again, nothing to do.
    copies = len(os.listdir(STATE + "/Backup"))
    code, out, _ = ctl("remove", SITE + "up.php")
    check(code == 0 and "Removed 1" in out, "remove: %d %s" % (code, out))
    code, listed, _ = ctl("list", json_out=True)
    check(SITE + "up.php" not in [r["path"] for r in listed["data"]["rows"]], "removed file still listed")
    check(len(os.listdir(STATE + "/Backup")) == copies - 1, "the removed file's copy stayed")
    check(os.path.exists(SITE + "up.php"), "remove deleted the file itself")
    code, out, _ = ctl("remove", SITE + "up.php")
    check(code == 0 and "Not watched" in out, "remove again: %d %s" % (code, out))
    code, out, _ = ctl("accept", SITE + "up.php")
    check(code == 0, "accept of a file seen before: %d %s" % (code, out))

    # Metrics for Prometheus' textfile collector, written to the folder the settings name.
    code, out, _ = ctl("settings", "metrics-folder", METRICS)
    check(code == 0, "settings metrics-folder: %s" % out)
    wait_for(15, lambda: os.path.exists(METRICS + "/vostrelund.prom"), "the metrics file")
    metrics = {}
    for line in read(METRICS + "/vostrelund.prom").splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            metrics[name] = float(value)
    check(metrics.get("vostrelund_watched_files") == 4, "watched files metric: %r" % metrics)
    damage = sum(v for k, v in metrics.items()
                 if k.startswith("vostrelund_alerts_total{") and 'alert="New file"' not in k)
    check(damage >= 4, "alerts metric (four defacements so far): %r" % metrics)
    check(metrics.get("vostrelund_restores_total", 0) >= 3, "restores metric: %r" % metrics)
    check(metrics.get('vostrelund_alerts_total{alert="New file"}', 0) == 2, "new file metric: %r" % metrics)
    check(metrics.get("vostrelund_last_full_comparison_timestamp_seconds", 0) > time.time() - 600, "last full: %r" % metrics)
    check(metrics.get("vostrelund_paused") == 0 and metrics.get("vostrelund_watches", 0) > 0, "gauges: %r" % metrics)

    # Bad input to every verb: a clear error, the right code, nothing changed.
    before = state_bytes()
    bad = [
        (["add", SITE + "missing.html"], 65, "missing.html"),
        (["add", STATE + "/Backup"], 65, "state folder"),
        (["add", ROOT], 65, "state folder"),
        (["remove", SITE + "never-watched.html"], 0, "Not watched"),
        (["backup-now", ROOT + "/elsewhere.html"], 65, "Not watched"),
        (["settings", "interval", "99"], 65, "1 to 60"),
        (["settings", "auto-fix", "perhaps"], 65, "yes or no"),
        (["settings", "log-path", "relative.log"], 65, "absolute"),
        (["settings", "no-such-setting"], 64, "Unknown setting"),
        (["settings", "new-files", "delete"], 65, "report, quarantine or off"),
        (["accept"], 64, ""),
        (["log"], 69, "No log is kept"),
        (["pause", "--for", "0"], 64, ""),
        (["pause", "--for", "8d"], 64, ""),
        (["check", "extra"], 64, ""),
        (["frobnicate"], 64, "unknown verb"),
        (["deploy", "true"], 64, ""),
    ]
    for args, want, words in bad:
        code, out, err = ctl(*args)
        check(code == want, "%r gave %d, not %d: %s %s" % (args, code, want, out, err))
        check(words in out + err, "%r did not say %r: %s %s" % (args, words, out, err))
    for data, want in [(b"garbage\n", "not a JSON object"), (b"[1,2]\n", "not a JSON object"),
                       (b'{"verb":"add","args":"x"}\n', "args is not a list"),
                       (b'{"verb":"add","args":[7]}\n', "not a text"),
                       (b'{"verb":"add","args":["\\\\q"]}\n', "not a well-formed name"),
                       (b'{"verb":"remove","args":["relative/path"]}\n', "Not an absolute path"),
                       (b'{"verb":"deploy-end","exit":0}\n', "No deploy"),
                       (b'{"verb":"pause","for":-5}\n', "seconds"),
                       (b"{" + b" " * (1 << 21), "too long")]:
        reply = raw_request(data)
        check(reply is not None and reply["code"] in (64, 65) and want in reply["text"],
              "socket input %r gave %r" % (data[:40], reply))
    # Connections that ask nothing do not shut the administrator out.
    idle = []
    for _ in range(100):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.connect(SOCK)
        idle.append(c)
    code, out, _ = ctl("status")
    check(code in (0, 1) and "Guard:" in out, "status with 100 idle connections: %d %s" % (code, out))
    for c in idle:
        c.close()
    check(state_bytes() == before, "bad input changed the state")
    if not AS_USER:
        # Somebody who is neither root nor in the group cannot reach the socket at all.
        code, out, err = ctl("add", "/etc/passwd", as_nobody=True)
        check(code == 77, "nobody's add gave %d: %s %s" % (code, out, err))
        check(state_bytes() == before, "nobody's add changed the state")
    check(ctl("status")[0] in (0, 1), "the guard did not survive the bad input")

    # backup-now of one file: its present state is accepted, the others are not touched.
    write(SITE + "sub/page.html", "page v2")
    code, out, _ = ctl("backup-now", SITE + "sub/page.html")
    check(code == 0 and "Backed up 1" in out, "backup-now PATH: %d %s" % (code, out))
    time.sleep(2.5)
    check(not pending_alerts() and read(SITE + "sub/page.html") == "page v2", "backup-now's file was restored")

    # A full comparison asked for: the exit code says whether anything differed.
    check(ctl("check")[0] == 0, "check of a whole site")
    ctl("settings", "auto-fix", "no")
    write(SITE + "sub/page.html", "page v3")
    code, out, _ = ctl("check")
    check(code == 1 and "page.html" in out, "check of a damaged site: %d %s" % (code, out))
    ctl("fix")
    ctl("settings", "auto-fix", "yes")

    # SIGHUP reads the settings again.
    with open(STATE + "/vostrelundd.conf", "a") as conf:
        conf.write("new-files = off\n")
    with lock:
        messages.clear()
    daemon.send_signal(signal.SIGHUP)
    wait_for(10, lambda: notified("RELOADING=1") and notified("READY=1"), "RELOADING and READY after SIGHUP")
    check(ctl("settings", "new-files")[1].strip() == "off", "SIGHUP did not read the settings")

    # SIGTERM: a clean stop with the list saved; a second guard on the same state folder is refused meanwhile.
    second = subprocess.run(user_prefix() + [DAEMON], env={"STATE_DIRECTORY": STATE, "RUNTIME_DIRECTORY": RUN + "2",
                                                           "PATH": "/usr/bin:/bin"}, capture_output=True, timeout=60)
    check(second.returncode == 75 and b"another guard" in second.stderr, "second guard: %d %s" % (second.returncode, second.stderr))
    with lock:
        messages.clear()
    stop()
    check(notified("STOPPING=1"), "no STOPPING=1")
    check(os.path.exists(STATE + "/vostrelundd.stopped"), "the stop was not noted")

    if CATCHING:
        records = []
        record = {}
        for line in read(JOURNAL).split("\n"):
            if not line:
                if record:
                    records.append(record)
                record = {}
                continue
            key, value = line.split("=", 1)
            record[key] = value
        ids = {}
        for r in records:
            ids.setdefault(r.get("MESSAGE_ID"), []).append(r)
        alerts = [r for r in records if r.get("VOSTRELUND_ALERT") and r.get("VOSTRELUND_ALERT") != "New file"]
        check(alerts and all(r["PRIORITY"] == "4" and r["VOSTRELUND_PATH"].startswith(SITE) for r in alerts),
              "alert records: %r" % alerts)
        restored = [r for r in records if r.get("MESSAGE", "").startswith("Restored")]
        check(len(restored) >= 3 and all(r.get("VOSTRELUND_PATH") for r in restored), "restore records: %r" % restored)
        new = [r for r in records if r.get("VOSTRELUND_ALERT") == "New file"]
        check(sorted(r["VOSTRELUND_PATH"] for r in new) == [SITE + "sub/shell.php", SITE + "up.php"], "new file records: %r" % new)
        kinds = {r.get("MESSAGE_ID") for r in alerts + restored + new}
        check(len(kinds) == 3, "one message id per kind: %r" % kinds)
        check(any(r.get("MESSAGE", "").startswith("Deploy accepted") for r in records), "no accepted copies record")
        check(any(r.get("MESSAGE") == "Guard stopped" for r in records), "no stop record")
        check(all(r.get("SYSLOG_IDENTIFIER") == "vostrelundd" for r in records), "identifier")

    # Changes made while the guard was stopped: found by the first pass, which says so.
    write(SITE + "index.html", "defaced while nobody watched")
    start(catch_journal=False)
    wait_for(5, lambda: ctl("status")[0] == 1, "the start-up alert")
    err = read(ROOT + "/daemon.err")
    check(re.search(r"Alert: .*index.html - \w.* \(found at start-up; the guard was not running since \d{4}-", err),
          "start-up alert words: %s" % err[-600:])
    wait_for(30, lambda: read(SITE + "index.html") == "v2\n", "the start-up fix")
    stop()

    # The desktop program and the daemon never guard one state folder at once: the desktop program keeps its
    # state beside itself, so a copy of it in the state folder holds the same lock.
    if DESKTOP:
        shutil.copy(DESKTOP, STATE + "/vostrelund")
        desktop_env = {"PATH": "/usr/bin:/bin", "QT_QPA_PLATFORM": "offscreen", "HOME": ROOT,
                       "XDG_RUNTIME_DIR": RUN + "2"}
        prefix = user_prefix()
        desktop = subprocess.Popen(prefix + [STATE + "/vostrelund"], env=desktop_env, cwd=STATE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def lock_held():
                return subprocess.run(["flock", "-n", STATE + "/vostrelund.lock", "true"]).returncode != 0
            wait_for(30, lock_held, "the desktop program's lock")
            done = subprocess.run(prefix + [DAEMON], env={"STATE_DIRECTORY": STATE, "RUNTIME_DIRECTORY": RUN,
                                                          "PATH": "/usr/bin:/bin"}, capture_output=True, timeout=30)
            check(done.returncode == 75 and b"another guard" in done.stderr,
                  "the daemon beside the desktop program: %d %s" % (done.returncode, done.stderr))
        finally:
            desktop.kill()
            desktop.wait()
        os.unlink(STATE + "/vostrelund")

    # Exit codes at start.
    for env, want in [({"STATE_DIRECTORY": "relative", "RUNTIME_DIRECTORY": RUN}, 78)]:
        done = subprocess.run([DAEMON], env=dict(env, PATH="/usr/bin:/bin"), capture_output=True, timeout=30)
        check(done.returncode == want, "%r gave %d" % (env, done.returncode))
    check(subprocess.run([DAEMON, "--frobnicate"], capture_output=True).returncode == 64, "bad option")
    os.rename(STATE + "/vostrelund.dta", STATE + "/list.kept")
    os.mkdir(STATE + "/vostrelund.dta")
    done = subprocess.run(user_prefix() + [DAEMON], env={"STATE_DIRECTORY": STATE, "RUNTIME_DIRECTORY": RUN,
                                                         "PATH": "/usr/bin:/bin"}, capture_output=True, timeout=30)
    check(done.returncode == 74 and b"vostrelund.dta" in done.stderr, "an unreadable list: %d %s" % (done.returncode, done.stderr))
    print("PASS (%s)" % MODE)
finally:
    cleanup()
