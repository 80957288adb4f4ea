#!/usr/bin/env bash
# The unit tests built with ThreadSanitizer, run once: the copy workers, the batch that names copies on a
# thread of its own, and the main thread share the backup store and the platform's switches.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan --target unit_tests
TSAN_OPTIONS="halt_on_error=0 suppressions=$PWD/bench/tsan.supp" build-tsan/tests/unit_tests "$@"
