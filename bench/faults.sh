#!/usr/bin/env bash
# The full fault sweep: every operation with its Nth system call failing, for every N, with EIO and
# ENOSPC, and a disk that stays full. Not part of the test run (CTest runs the sampled sweep).
# Usage: bench/faults.sh [more run_faults.py options]; the table lands in bench/results/faults.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target fault_driver
python3 tests/faults/run_faults.py --driver build/tests/faults/fault_driver --full --report-only \
  --out bench/results/faults.txt "$@"
