#!/usr/bin/env bash
# Boots a Debian 12 root with systemd as its init, in namespaces of its own, installs .deb files into it
# with apt, runs a script in it as root and powers it off. See README.md beside this file.
#
#   run.sh [--deb FILE]... [--copy SRC:DST]... [--timeout SECONDS] [--logs DIR] [--private-network]
#          -- SCRIPT [ARG]...
#   run.sh --self-test
#
# Exit code: the script's own, or 124 when the run timed out, 125 when the harness itself failed (no root,
# no boot, apt refused a package...), 130 when interrupted. Every run leaves its console output and the
# container's journal in the logs folder it names at the end.
set -euo pipefail

readonly cache_dir=/var/tmp/vostrelund-container
readonly suite=bookworm
readonly mirror=${VOSTRELUND_DEBIAN_MIRROR:-http://deb.debian.org/debian}
readonly security_mirror=${VOSTRELUND_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
# systemd and dbus to boot; apt and ca-certificates so `apt-get install ./x.deb` fetches its Depends.
readonly include=systemd,systemd-sysv,dbus,apt,ca-certificates,procps,util-linux,less
# Bumped whenever the way the root is made changes, so an older cached root is not reused.
readonly root_version=1
readonly exit_timeout=124 exit_harness=125 exit_interrupted=130
script_path=$(readlink -f "$0")
readonly script_path

say() { printf 'vostrelund-container: %s\n' "$*" >&2; }
fail() { say "$*"; exit $exit_harness; }

usage() {
  sed -n '5,7p' "$script_path" | sed 's/^# \{0,1\}//' >&2
  exit $exit_harness
}

# /var/tmp is open to every user: a cache folder someone else made or can write to could hand root a
# planted system to boot and run apt in, so it is refused.
check_cache_dir() {
  [[ -L $cache_dir ]] && fail "$cache_dir is a symbolic link; refusing to use it"
  [[ -d $cache_dir ]] || mkdir -m 700 "$cache_dir" || fail "cannot make $cache_dir"
  local owner_mode
  owner_mode=$(stat -c '%u %a' -- "$cache_dir") || fail "cannot read the owner of $cache_dir"
  local owner=${owner_mode% *} mode=${owner_mode#* }
  ((owner == 0)) || fail "$cache_dir belongs to user $owner, not root; refusing to use it"
  (((8#$mode & 8#022) == 0)) || fail "$cache_dir is writable by others (mode $mode); refusing to use it"
}

# --- The cached root ------------------------------------------------------------------------------------

root_key() {
  printf '%s\n' "$root_version" "$suite" "$mirror" "$security_mirror" "$include" | sha256sum | cut -c1-12
}

# Prints the path of a complete Debian root, making it first when there is none. A root is used only
# once its stamp exists, and the stamp is written last, so an interrupted debootstrap is never booted.
ensure_root() {
  local base
  base=$cache_dir/root-$suite-$(root_key)
  exec 8>"$cache_dir/root.lock"
  flock 8 || fail "cannot lock $cache_dir/root.lock"
  if [[ -f $base/complete ]]; then
    flock -u 8
    printf '%s\n' "$base/root"
    return
  fi
  say "making a Debian $suite root in $base (needs the network, a few minutes)"
  # debootstrap mounts /proc and /sys in the new root; in a mount namespace of its own those mounts end
  # with it, so a killed debootstrap cannot leave the host's /sys under a folder rm is about to empty.
  if grep -qF " $base/" /proc/self/mountinfo; then
    fail "something is mounted under $base; unmount it first"
  fi
  rm -rf --one-file-system "$base"
  mkdir -p "$base"
  if ! unshare --mount --propagation private \
      debootstrap --variant=minbase --include="$include" "$suite" "$base/root.new" "$mirror" \
      >"$base/debootstrap.log" 2>&1; then
    tail -n 20 "$base/debootstrap.log" >&2
    fail "debootstrap of $suite from $mirror failed; its log: $base/debootstrap.log"
  fi
  local r=$base/root.new
  cat >"$r/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
  # An empty machine-id makes each boot generate its own, as a fresh install would.
  : >"$r/etc/machine-id"
  echo vostrelund-test >"$r/etc/hostname"
  # The console getty would only wait for a login nobody types.
  chroot "$r" systemctl mask console-getty.service >/dev/null 2>&1 \
    || fail "cannot mask console-getty.service in $r"
  chroot "$r" apt-get clean || fail "apt-get clean failed in $r"
  mv "$r" "$base/root" || fail "cannot rename $r to $base/root"
  sync
  touch "$base/complete" || fail "cannot write $base/complete"
  flock -u 8
  printf '%s\n' "$base/root"
}

# --- Inside the outer namespaces --------------------------------------------------------------------------
#
# This part runs as PID 1 of a new PID namespace with a private mount namespace (see `run_container`).
# Everything it starts, the container included, dies with it; everything it mounts goes with the mount
# namespace. It reads its settings from the environment the host side set.

inner() {
  local run=$VCT_RUN root=$VCT_ROOT
  local merged=$run/merged console=$VCT_LOGS/console.log
  local -a debs copies args
  mapfile -d '' -t debs <"$run/debs"
  mapfile -d '' -t copies <"$run/copies"
  mapfile -d '' -t args <"$run/args"

  # nspawn keeps its propagation folders in /run/systemd/nspawn; a tmpfs keeps them off the host's /run.
  mount -t tmpfs -o mode=755 vct-run /run || fail "cannot mount a tmpfs on /run"
  # The cached root is the lower layer and stays as debootstrap left it; this run writes to its own upper.
  mkdir -p "$run/upper" "$run/work" "$merged"
  mount -t overlay vct-root -o "lowerdir=$root,upperdir=$run/upper,workdir=$run/work" "$merged" \
    || fail "cannot mount the overlay of $root on $merged"

  # Without a systemd on the host, nspawn cannot ask for a scope of its own (--keep-unit), so it puts the
  # container under the cgroup it runs in: one made for this run, removed by the host side afterwards.
  local cg
  for cg in $VCT_CGROUPS; do
    mkdir -p "$cg" || fail "cannot make the cgroup $cg"
    echo $$ >"$cg/cgroup.procs" || fail "cannot move into the cgroup $cg"
  done

  local -a nspawn=(systemd-nspawn --directory="$merged" --boot --machine="$VCT_NAME" --register=no --keep-unit
                   --console=read-only --resolv-conf=replace-host --timezone=off --link-journal=no)
  [[ $VCT_PRIVATE_NETWORK == 1 ]] && nspawn+=(--private-network)
  "${nspawn[@]}" >"$console" 2>&1 </dev/null &
  local nspawn_pid=$!

  # The container's init is the child nspawn forks into the new PID namespace.
  local leader="" i
  for ((i = 0; i < 100; i++)); do
    leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
    [[ -n $leader ]] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [[ -z $leader ]]; then
    tail -n 30 "$console" >&2
    fail "systemd did not start in the container; console: $console"
  fi

  local ct_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  in_ct() {
    nsenter --target "$leader" --all -- env -i PATH="$ct_path" HOME=/root LANG=C.UTF-8 TERM=dumb \
      SYSTEMD_PAGER= SYSTEMD_COLORS=0 DEBIAN_FRONTEND=noninteractive "$@"
  }
  # Copies go through the container's own root, so a link inside it cannot send a write to the host.
  put_file() {
    in_ct sh -c 'mkdir -p -- "$(dirname -- "$1")" && cat >"$1" && chmod "$2" "$1"' sh "$2" "$3" <"$1"
  }
  put_tree() { tar -C "$1" -cf - . | in_ct sh -c 'mkdir -p -- "$1" && tar -C "$1" -xf -' sh "$2"; }

  local state=
  for ((i = 0; i < 120; i++)); do
    state=$(in_ct systemctl is-system-running 2>/dev/null || true)
    case $state in running | degraded) break ;; esac
    sleep 0.5
  done
  say "container booted: $state"
  if [[ $state == degraded ]]; then
    in_ct systemctl --failed --no-pager >&2 || true
  elif [[ $state != running ]]; then
    tail -n 30 "$console" >&2
    fail "the container did not finish booting (state '$state'); console: $console"
  fi

  local n=0 deb
  local -a paths=()
  for deb in "${debs[@]+"${debs[@]}"}"; do
    n=$((n + 1))
    put_file "$deb" "/var/cache/vostrelund-debs/$n.deb" 644 || fail "cannot copy $deb into the container"
    paths+=("/var/cache/vostrelund-debs/$n.deb")
  done
  if ((${#paths[@]})); then
    say "installing ${debs[*]}"
    in_ct apt-get update -q >"$VCT_LOGS/apt.log" 2>&1 \
      || { tail -n 20 "$VCT_LOGS/apt.log" >&2; fail "apt-get update failed in the container"; }
    in_ct apt-get install -y -q --no-install-recommends "${paths[@]}" >>"$VCT_LOGS/apt.log" 2>&1 \
      || { tail -n 30 "$VCT_LOGS/apt.log" >&2; fail "apt-get install failed; see $VCT_LOGS/apt.log"; }
  fi

  local copy src dst
  for copy in "${copies[@]+"${copies[@]}"}"; do
    src=${copy%:*} dst=${copy##*:}
    if [[ -d $src ]]; then
      put_tree "$src" "$dst" || fail "cannot copy the folder $src to $dst in the container"
    else
      put_file "$src" "$dst" "$(stat -c %a -- "$src")" || fail "cannot copy $src to $dst in the container"
    fi
  done

  put_file "$VCT_SCRIPT" /run/vostrelund-test/script 755 || fail "cannot copy $VCT_SCRIPT into the container"
  # The script gets what is left of the run's time; stopping it here, rather than killing the whole run,
  # still leaves time to read the journal and power off, which is when a hung service is worth looking at.
  local left=$((VCT_DEADLINE - $(date +%s))) rc=0
  if ((left <= 0)); then
    say "no time left to run $VCT_SCRIPT"
    : >"$run/timed-out"
  else
    say "running $VCT_SCRIPT"
    timeout --kill-after=5 "$left" nsenter --target "$leader" --all -- env -i PATH="$ct_path" HOME=/root \
      LANG=C.UTF-8 TERM=dumb SYSTEMD_PAGER= SYSTEMD_COLORS=0 /run/vostrelund-test/script \
      "${args[@]+"${args[@]}"}" </dev/null || rc=$?
    if ((rc == 124 || rc == 137)) && (($(date +%s) >= VCT_DEADLINE)); then
      say "the script was still running after $VCT_TIMEOUT s; it was stopped"
      : >"$run/timed-out"
    else
      say "script exit code $rc"
    fi
  fi

  in_ct journalctl --boot --no-pager -o short-precise >"$VCT_LOGS/journal.txt" 2>&1 \
    || say "could not read the container's journal (see $VCT_LOGS/journal.txt)"

  in_ct systemctl poweroff --no-block >/dev/null 2>&1 || say "systemctl poweroff failed in the container"
  for ((i = 0; i < 150; i++)); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    say "the container did not power off within 30 s; killing it"
    kill -KILL "$leader" 2>/dev/null || true
  fi
  wait "$nspawn_pid" || say "systemd-nspawn exited with code $?"
  # The host side tells a script's own code from one unshare or timeout made up by this file.
  echo $rc >"$run/rc"
  exit $rc
}

# --- The host side ----------------------------------------------------------------------------------------

# Removes the cgroups made for a run, deepest first, once their processes are gone.
remove_cgroups() {
  local cg tries
  for cg in "$@"; do
    [[ -d $cg ]] || continue
    for ((tries = 0; tries < 50; tries++)); do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [[ -d $cg ]] || break
      sleep 0.2
    done
    [[ -d $cg ]] && say "could not remove the cgroup $cg:" \
      "$(find "$cg" -name cgroup.procs -exec cat {} + | wc -l) processes left"
  done
  return 0
}

cgroup_roots() {
  # A hybrid host (v1 name=systemd plus v2 under unified) needs both; a v2-only host the top one.
  if [[ $(stat -f -c %T /sys/fs/cgroup) == cgroup2fs ]]; then
    echo /sys/fs/cgroup
  else
    [[ -d /sys/fs/cgroup/systemd ]] && echo /sys/fs/cgroup/systemd
    [[ $(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs ]] && echo /sys/fs/cgroup/unified
  fi
  return 0
}

run_container() {
  local timeout=$1 logs=$2 private_network=$3 script=$4
  shift 4
  local -a script_args=("$@")

  local root
  root=$(ensure_root)
  mkdir -p "$cache_dir/runs"
  local run
  run=$(mktemp -d "$cache_dir/runs/run.XXXXXX") || fail "cannot make a run folder under $cache_dir/runs"
  local name=vct-${run##*.}
  if [[ -z $logs ]]; then
    logs=$cache_dir/logs/$(date +%Y%m%d-%H%M%S)-${run##*.}
  fi
  mkdir -p "$logs" || fail "cannot make the logs folder $logs"
  logs=$(readlink -f "$logs")
  local -a cgroups=()
  local cgroot
  for cgroot in $(cgroup_roots); do cgroups+=("$cgroot/vostrelund-$name"); done

  export VCT_RUN=$run VCT_ROOT=$root VCT_LOGS=$logs VCT_NAME=$name VCT_SCRIPT=$script
  export VCT_PRIVATE_NETWORK=$private_network VCT_CGROUPS="${cgroups[*]}"
  # Lists go through files, NUL-separated, so any name or argument arrives whole.
  { ((${#debs[@]} == 0)) || printf '%s\0' "${debs[@]}"; } >"$run/debs"
  { ((${#copies[@]} == 0)) || printf '%s\0' "${copies[@]}"; } >"$run/copies"
  { ((${#script_args[@]} == 0)) || printf '%s\0' "${script_args[@]}"; } >"$run/args"

  # The outer PID namespace is what makes the last-resort timeout final: killing its first process kills
  # everything in it, the container's own PID namespace included, and --kill-child passes unshare's death
  # on to that process. The margin lets a script stopped on time still have its journal read.
  local rc=0 status=0 hard_timeout=$((timeout + 45))
  export VCT_TIMEOUT=$timeout VCT_DEADLINE=$(($(date +%s) + timeout))
  timeout --foreground --signal=KILL "$hard_timeout" \
    unshare --pid --fork --mount-proc --mount --propagation private --kill-child \
    "$script_path" --inner &
  local timeout_pid=$!
  # unshare is timeout's only child; its death takes the whole run down with it.
  local interrupted=0
  trap 'interrupted=1; pkill -KILL -P $timeout_pid || true' INT TERM
  wait $timeout_pid || status=$?
  # A signal interrupts the first wait; the second collects the real status.
  if kill -0 $timeout_pid 2>/dev/null; then wait $timeout_pid || status=$?; fi
  trap - INT TERM
  if ((interrupted)); then
    say "interrupted; everything in the run was killed"
    rc=$exit_interrupted
  elif [[ -f $run/timed-out ]]; then
    rc=$exit_timeout
  elif [[ -f $run/rc ]]; then
    rc=$(<"$run/rc")
  elif ((status == 137)); then
    say "the run was still going $hard_timeout s after it began; everything in it was killed"
    rc=$exit_timeout
  else
    say "the run ended before the script did (status $status)"
    rc=$exit_harness
  fi

  remove_cgroups "${cgroups[@]}"
  # The mount namespace is gone with its last process, so the overlay is no longer mounted here.
  if grep -qF " $run/" /proc/self/mountinfo; then
    say "$run is still mounted; leaving it in place"
  else
    rm -rf --one-file-system "$run" || say "cannot remove $run"
  fi
  say "logs: $logs"
  return $rc
}

# --- Self-test ----------------------------------------------------------------------------------------------

# Builds a small package holding a Type=notify service written in shell, with a Depends that only Debian
# can satisfy, and proves the harness installs it with apt, starts it under the container's systemd and
# reads its journal fields; then that a failing script's code comes back, that a hung one is killed on
# time, and that the host's /tmp is never the container's.
self_test() {
  local dir
  mkdir -p "$cache_dir/runs"
  dir=$(mktemp -d "$cache_dir/runs/selftest.XXXXXX") || fail "cannot make a folder under $cache_dir/runs"
  local pkg=$dir/pkg failures=0
  bad() { say "FAIL: $*"; failures=$((failures + 1)); }
  mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/systemd/system" "$pkg/usr/libexec/vostrelund-harness-check"
  cat >"$pkg/DEBIAN/control" <<'EOF'
Package: vostrelund-harness-check
Version: 1.0
Architecture: all
Maintainer: Vostrelund developers <dev@vostrelund.invalid>
Depends: hello
Description: service that tells systemd it is ready, for the container harness's own test
EOF
  cat >"$pkg/usr/libexec/vostrelund-harness-check/serve" <<'EOF'
#!/bin/sh
logger -t vostrelund-harness-check -p daemon.notice "starting, pid $$"
echo "a line on stdout"
echo "warned through systemd-cat" | systemd-cat -t vostrelund-harness-check -p warning
systemd-notify --ready --status="serving"
exec sleep infinity
EOF
  chmod 755 "$pkg/usr/libexec/vostrelund-harness-check/serve"
  cat >"$pkg/usr/lib/systemd/system/vostrelund-harness-check.service" <<'EOF'
[Unit]
Description=Container harness check service

[Service]
Type=notify
# The ready message comes from systemd-notify, a child of the script, not from the main process.
NotifyAccess=all
ExecStart=/usr/libexec/vostrelund-harness-check/serve
TimeoutStartSec=20
EOF
  dpkg-deb --root-owner-group --build "$pkg" "$dir/check.deb" >/dev/null || fail "dpkg-deb failed on $pkg"

  # A file in the host's /tmp that the container must not see.
  local canary
  canary=$(mktemp /tmp/vostrelund-container-canary.XXXXXX) || fail "cannot make a file in /tmp"
  echo "host" >"$canary"

  cat >"$dir/check.sh" <<EOF
#!/bin/bash
set -euo pipefail
unit=vostrelund-harness-check.service
echo "PID 1: \$(ps -o comm= -p 1)"
systemctl start "\$unit"
echo "is-active: \$(systemctl is-active "\$unit")"
systemctl show -p Type -p NotifyAccess -p StatusText -p ActiveState -p SubState "\$unit"
echo "hello from the Depends: \$(hello)"
echo "--- journal"
journalctl -u "\$unit" -o verbose --no-pager \
  | grep -E '^ {4}(MESSAGE|PRIORITY|SYSLOG_IDENTIFIER|_SYSTEMD_UNIT|_PID|_COMM)=' | sort | uniq
echo "--- /tmp"
echo "/tmp is \$(findmnt -n -o FSTYPE /tmp)"
if test -e "$canary"; then echo "the host's /tmp is visible in the container"; exit 1; fi
echo "host canary not visible"
systemctl stop "\$unit"
echo "after stop: \$(systemctl is-active "\$unit" || true)"
cat /copied/note
EOF
  echo "copied in" >"$dir/note"

  local out=$dir/out rc=0
  say "self-test 1: install, start and read back a Type=notify service"
  "$script_path" --deb "$dir/check.deb" --copy "$dir/note:/copied/note" --timeout 600 -- "$dir/check.sh" \
    >"$out" 2>&1 || rc=$?
  cat "$out"
  local want
  for want in "PID 1: systemd" "script exit code 0" "is-active: active" "Type=notify" "StatusText=serving" \
      "ActiveState=active" "SubState=running" "hello from the Depends: Hello, world!" \
      "SYSLOG_IDENTIFIER=vostrelund-harness-check" "MESSAGE=starting, pid" \
      "MESSAGE=warned through systemd-cat" "PRIORITY=4" "PRIORITY=5" "MESSAGE=a line on stdout" \
      "_SYSTEMD_UNIT=vostrelund-harness-check.service" "/tmp is tmpfs" "host canary not visible" \
      "after stop: inactive" "copied in"; do
    grep -qF -- "$want" "$out" || bad "output lacks '$want'"
  done
  ((rc == 0)) || bad "exit code $rc, expected 0"

  say "self-test 2: a script's own exit code comes back"
  printf '#!/bin/sh\nexit 7\n' >"$dir/seven.sh"
  rc=0
  "$script_path" --private-network --timeout 300 -- "$dir/seven.sh" || rc=$?
  ((rc == 7)) || bad "exit code $rc, expected 7"

  say "self-test 3: a script that hangs is killed on time and leaves nothing behind"
  printf '#!/bin/sh\nsystemd-run --unit=vostrelund-hang sleep 100000\nexec sleep 100000\n' >"$dir/hang.sh"
  rc=0
  local started=$SECONDS
  "$script_path" --private-network --timeout 40 -- "$dir/hang.sh" || rc=$?
  ((rc == exit_timeout)) || bad "exit code $rc, expected $exit_timeout"
  ((SECONDS - started < 70)) || bad "the timeout took $((SECONDS - started)) s"
  if pgrep -f 'sleep 100000' >/dev/null; then
    bad "the hung script's processes are still running: $(pgrep -f 'sleep 100000' | tr '\n' ' ')"
  fi

  say "self-test 4: a run stuck before its script (a package whose postinst hangs) is killed outright"
  mkdir -p "$dir/stuck/DEBIAN"
  cat >"$dir/stuck/DEBIAN/control" <<'EOF'
Package: vostrelund-harness-stuck
Version: 1.0
Architecture: all
Maintainer: Vostrelund developers <dev@vostrelund.invalid>
Description: package whose installation never ends, for the container harness's own test
EOF
  printf '#!/bin/sh\nexec sleep 100001\n' >"$dir/stuck/DEBIAN/postinst"
  chmod 755 "$dir/stuck/DEBIAN/postinst"
  dpkg-deb --root-owner-group --build "$dir/stuck" "$dir/stuck.deb" >/dev/null \
    || fail "dpkg-deb failed on $dir/stuck"
  rc=0
  started=$SECONDS
  "$script_path" --deb "$dir/stuck.deb" --timeout 15 -- "$dir/seven.sh" || rc=$?
  ((rc == exit_timeout)) || bad "exit code $rc, expected $exit_timeout"
  ((SECONDS - started < 90)) || bad "the kill took $((SECONDS - started)) s"
  if pgrep -f 'sleep 100001' >/dev/null; then
    bad "the stuck postinst is still running: $(pgrep -f 'sleep 100001' | tr '\n' ' ')"
  fi

  # Whatever the runs did, nothing of theirs may stay mounted or in a cgroup on the host.
  if grep -qF "$cache_dir/runs/run." /proc/self/mountinfo; then
    bad "a run's folder is still mounted"
  fi
  local cgroot
  for cgroot in $(cgroup_roots); do
    if compgen -G "$cgroot/vostrelund-vct-*" >/dev/null; then
      bad "cgroups left: $(echo "$cgroot"/vostrelund-vct-*)"
    fi
  done
  if [[ $(cat "$canary") != host ]]; then bad "the host's $canary changed"; fi
  rm -f "$canary"
  rm -rf "$dir"
  if ((failures)); then
    say "self-test: $failures failures"
    exit 1
  fi
  say "self-test passed"
}

# --- Arguments --------------------------------------------------------------------------------------------

if [[ ${1-} == --inner ]]; then
  inner
fi

((EUID == 0)) || fail "must run as root (debootstrap, mounts and namespaces)"
for tool in debootstrap systemd-nspawn unshare nsenter timeout flock dpkg-deb pgrep; do
  command -v "$tool" >/dev/null \
    || fail "$tool is missing (packages debootstrap, systemd-container, util-linux, dpkg, procps)"
done

check_cache_dir

if [[ ${1-} == --self-test ]]; then
  self_test
  exit 0
fi

debs=() copies=()
timeout=900 logs="" private_network=0
while (($#)); do
  case $1 in
    --deb) [[ -f ${2-} ]] || fail "--deb needs a file: '${2-}'"; debs+=("$(readlink -f "$2")"); shift 2 ;;
    --copy)
      [[ ${2-} == *:/* ]] || fail "--copy needs SRC:DST with an absolute DST: '${2-}'"
      src=${2%:*} dst=${2##*:}
      [[ -e $src ]] || fail "--copy: no such file or folder: $src"
      copies+=("$(readlink -f "$src"):$dst")
      shift 2 ;;
    --timeout) [[ ${2-} =~ ^[0-9]+$ ]] || fail "--timeout needs seconds: '${2-}'"; timeout=$2; shift 2 ;;
    --logs) [[ -n ${2-} ]] || usage; logs=$2; shift 2 ;;
    --private-network) private_network=1; shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($#)) || usage
[[ -f $1 ]] || fail "no such script: $1"
script=$(readlink -f "$1")
shift
rc=0
run_container "$timeout" "$logs" "$private_network" "$script" "$@" || rc=$?
exit $rc
