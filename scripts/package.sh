#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package build/vostrelund_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
cd build
cpack
