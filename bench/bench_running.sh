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

source bench/site_lib.sh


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
