#!/usr/bin/env bash
# Installs what is missing from Debian's packages and builds the program into build/.
# Usage: scripts/setup.sh run|test|package
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-multimedia-dev libxkbcommon-dev
  libgl-dev libegl-dev libvulkan-dev libxcb1-dev libgtest-dev libgmock-dev librsvg2-bin
  nlohmann-json3-dev libsystemd-dev libssl-dev)
# the multimedia back ends play the alert sound; the xcb plugin draws the windows
run_packages=(libqt6multimedia6 qt6-qpa-plugins)
# a real X server with a notification area and a window manager, for the end-to-end tests
# strace fails system calls on demand for the fault sweep
test_packages=(xvfb xauth xdotool trayer imagemagick x11-utils python3 openbox tzdata strace)
# the Debian package: its dependencies found by dpkg-shlibdeps; then checked as an installed user would meet it
package_packages=(dpkg-dev file)
package_test_packages=(desktop-file-utils appstream lintian)
# the server package: its unit and group read by systemd's tools; its programs and manual pages looked into
package_test_packages+=(systemd binutils man-db)

wanted=("${build_packages[@]}" "${run_packages[@]}")
case "${1:-run}" in
  test) wanted+=("${test_packages[@]}" "${package_packages[@]}" "${package_test_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
