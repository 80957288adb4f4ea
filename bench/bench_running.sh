#!/usr/bin/env bash
# The running program, headless, with a site of 52,000 pages in 1,400 folders and the default settings (a
# pass every second, stamps only), against the program of an earlier revision, side by side in one run:
# its CPU at rest over a minute, and the time from a page defaced to its alert in the log (median of 20).
#   bench/bench_running.sh [REFERENCE_REVISION] [FILES] [FOLDERS]
# The reference defaults to the last revision whose passes compared every file.
# DEFACE=direct (the default) writes to the page itself; DEFACE=hardlink makes a second name for the page,
# writes through it and removes it at once. A page not alerted within LIMIT seconds (default 30) counts
# as LIMIT and is told. AS=nobody runs both programs as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
REF=${1:-944f3dd}
FILES=${2:-52000}
FOLDERS=${3:-1400}
DEFACE=${DEFACE:-direct}
LIMIT=${LIMIT:-30}
AS=${AS:-}
T=$(mktemp -d /tmp/vostrelund-bench-running-XXXXXX)
chmod 755 "$T"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  git worktree remove --force "$T/reference-src" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

echo "building this revision and $REF..."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTRELUND_BENCH=ON -DVOSTRELUND_TESTS=OFF >/dev/null
cmake --build build-bench --target vostrelund >/dev/null
git worktree add --detach "$T/reference-src" "$REF" >/dev/null 2>&1
cmake -S "$T/reference-src" -B "$T/reference-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTRELUND_TESTS=OFF \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
cmake --build "$T/reference-build" --target vostrelund >/dev/null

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

# measure NAME PROGRAM: prints the CPU at rest and the deface-to-alert times
measure() {
  local name=$1 guard="$T/$1" pid hz before after i start end page log
  prepare "$guard" "$2" "$T/$name-site"
  mkdir -m 700 "$T/$name-runtime"
  if [ -n "$AS" ]; then
    chown -R "$AS" "$guard" "$T/$name-site" "$T/$name-runtime"
    (cd "$guard" && exec runuser -u "$AS" -- env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$T/$name-runtime" HOME="$guard" ./vostrelund) >"$T/$name.out" 2>&1 &
    # runuser waits for the program as its child: the program's own CPU is what counts
    local runner=$!
    PIDS+=("$runner")
    until pgrep -P "$runner" -x vostrelund >/dev/null; do sleep 0.1; done
  else
    (cd "$guard" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$T/$name-runtime" ./vostrelund) >"$T/$name.out" 2>&1 &
  fi
  pid=$!
  [ -z "$AS" ] || pid=$(pgrep -P "$pid" -x vostrelund)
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
  : >"$T/$name.times"
  for i in $(seq 20); do
    page=$(python3 -c "import sys; i = $i * 2503 % $FILES; f = i * $FOLDERS // $FILES; print('%s/section%d/page%d/doc%d.html' % (sys.argv[1], f % 40, f, i))" "$T/$name-site")
    sleep "0.$((RANDOM % 10))"
    start=$(date +%s.%N)
    if [ "$DEFACE" = hardlink ]; then
      ln "$page" "$(dirname "$page")/.x" && echo defaced >> "$(dirname "$page")/.x" && rm "$(dirname "$page")/.x"
    else
      echo defaced >> "$page"
    fi
    log="$guard/vostrelund.log"
    until grep -qF "$page - Date mismatch" "$log" 2>/dev/null; do
      if [ "$(echo "$(date +%s.%N) - $start > $LIMIT" | bc)" = 1 ]; then
        echo "$name: $page not alerted within $LIMIT s"
        break
      fi
      sleep 0.01
    done
    end=$(date +%s.%N)
    echo "$end - $start" | bc >> "$T/$name.times"
    # the automatic fix restores the page after the countdown; then the next pass may come
    until grep -c 'FIXED' "$log" 2>/dev/null | grep -qx "$i"; do
      if [ "$(echo "$(date +%s.%N) - $start > $LIMIT + 60" | bc)" = 1 ]; then
        echo "$name: giving up: the pages defaced are not all found"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        return 0
      fi
      sleep 0.2
    done
    sleep 1.5
  done
  echo "$name: deface to alert, median of 20: $(sort -n "$T/$name.times" | sed -n '10p;11p' | paste -sd+ | sed 's/^/(/;s/$/)\/2/' | bc -l | cut -c1-6) s (min $(sort -n "$T/$name.times" | head -1), max $(sort -n "$T/$name.times" | tail -1))"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

measure reference "$T/reference-build/vostrelund"
measure current build-bench/vostrelund
