#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian packages: the desktop program in
# build/vostrelund_<version>_<arch>.deb and the server guard in build/vostrelund-server_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
cd build
cpack
for deb in vostrelund_*.deb vostrelund-server_*.deb; do
  if [ -f "$deb" ]; then echo "package: build/$deb"; fi
done
