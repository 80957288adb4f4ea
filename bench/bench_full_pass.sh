#!/usr/bin/env bash
# The full comparison against a plain loop doing the same reads, side by side: the program's start-up to
# the end of its first pass and its Check / fix pass, cold and warm, at 52,000 and at 1,000,000 files, and
# the peak memory of the process that loaded the list and ran the pass. Writes bench/results/full_pass.txt
# (the command line at its top). Run it as root: a cold cache is made by dropping the kernel's caches.
# The sites are kept under /var/tmp/vostrelund-bench-52k and /var/tmp/vostrelund-bench-1m and reused.
#   bench/bench_full_pass.sh [52k|1m|all]
set -euo pipefail
cd "$(dirname "$0")/.."
WHICH=${1:-all}
OUT=bench/results/full_pass.txt
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTRELUND_BENCH=ON -DVOSTRELUND_TESTS=OFF \
  "${LAUNCHER[@]}" >/dev/null
cmake --build build-bench --target bench_full_pass plain_compare >/dev/null

run() {
  echo
  echo "\$ build-bench/bench/bench_full_pass $*"
  build-bench/bench/bench_full_pass "$@"
}

{
  echo "\$ bench/bench_full_pass.sh $WHICH"
  echo "commit $(git rev-parse --short HEAD), $(date -u '+%F %T UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  df -h /var/tmp | tail -1
  case $WHICH in 52k | all) run --files 52000 --folders 1400 --rounds 3 --cache /var/tmp/vostrelund-bench-52k ;; esac
  case $WHICH in 1m | all) run --files 1000000 --folders 27000 --rounds 1 --cache /var/tmp/vostrelund-bench-1m ;; esac
  echo
  echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$OUT"
