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

source bench/site_lib.sh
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
