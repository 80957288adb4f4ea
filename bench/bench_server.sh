#!/usr/bin/env bash
# The server guard against the desktop program, side by side in one run, each with a site of 52,000 pages
# in 1,400 folders of its own on its list and the same settings (a pass every second, stamps only): the
# time to the end of the first pass, the CPU at rest over a minute, and the resident memory at rest (and
# its peak).
#   bench/bench_server.sh [FILES] [FOLDERS]
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=${1:-52000}
FOLDERS=${2:-1400}
T=$(mktemp -d /tmp/vostrelund-bench-server-XXXXXX)
chmod 755 "$T"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

echo "building..."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTRELUND_BENCH=ON -DVOSTRELUND_TESTS=OFF >/dev/null
cmake --build build-bench --target vostrelund vostrelundd >/dev/null

# A guard folder with the site on its list and the backup copies made, as Add folder structure leaves them.
# Each program gets a site of its own: a page one of them left damaged must not meet the other.
prepare() {
  local guard=$1 program=$2 site=$3
  mkdir -p "$guard" "$site"
  cp "$program" "$guard/vostrelund"
  python3 - "$guard" "$site" "$FILES" "$FOLDERS" <<'PY'
import os, struct, sys
guard, site, files, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.makedirs(guard + "/Backup", exist_ok=True)
stamp = 1714979290
rows = []
for i in range(files):
    f = i * folders // files
    folder = "%s/section%d/page%d/" % (site, f % 40, f)
    name = "doc%d.html" % i
    path = folder + name
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        with open(path, "wb") as out:
            out.write((("<p>page %d</p>\n" % i) * (60 + i % 400)).encode())
        os.utime(path, (stamp, stamp))
    with open(path, "rb") as src, open(guard + "/Backup/" + path.replace("/", "_"), "wb") as out:
        out.write(src.read())
    os.utime(guard + "/Backup/" + path.replace("/", "_"), (stamp, stamp))
    size = os.path.getsize(path) // 1024
    rows.append((name, folder, "%d KB" % (size + 1 if size else 0)))
rows.sort()
with open(guard + "/vostrelund.dta", "wb") as out:
    for name, folder, size in rows:
        out.write(b"\0".join(x.encode() for x in (name, folder, size, "Not checked")) + b"\0")
# dates only, a pass every second, auto fix, the log kept beside the program
record = struct.pack("<II", 0x44000726, 1) + bytes([1, 0, 0, 1, 0, 0])
record += (guard + "/alert.wav").encode().ljust(260, b"\0") + bytes([1, 1]) + (guard + "/vostrelund.log").encode().ljust(260, b"\0")
open(guard + "/vostrelund.ini", "wb").write(record)
PY
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
checked() { [ "$(tr '\0' '\n' < "$1/vostrelund.dta" | grep -c '^Checked (OK)$')" -eq "$FILES" ]; }
kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# measure NAME: the desktop program headless, or the daemon, on a guard folder of its own
measure() {
  local name=$1 guard="$T/$1" pid hz before after start
  prepare "$guard" build-bench/vostrelund "$T/$name-site"
  mkdir -m 700 "$T/$name-runtime"
  if [ "$name" = desktop ]; then
    (cd "$guard" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$T/$name-runtime" ./vostrelund) >"$T/$name.out" 2>&1 &
  else
    env STATE_DIRECTORY="$guard" RUNTIME_DIRECTORY="$T/$name-runtime" build-bench/daemon/vostrelundd >"$T/$name.out" 2>&1 &
  fi
  pid=$!
  PIDS+=("$pid")
  start=$(date +%s.%N)
  until checked "$guard"; do sleep 0.2; done
  echo "$name: first pass over $FILES files done $(echo "$(date +%s.%N) - $start" | bc) s after the start"
  sleep 5
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  sleep 60
  after=$(cpu_ticks "$pid")
  echo "$name: CPU at rest $(echo "scale=2; 100 * ($after - $before) / $hz / 60" | bc) % of a core"
  echo "$name: memory at rest $(( $(kb "$pid" VmRSS) / 1024 )) MB resident, peak $(( $(kb "$pid" VmHWM) / 1024 )) MB"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

measure desktop
measure daemon
