#!/usr/bin/env bash
# Installs what building, running and testing the helper needs (Debian, as root).
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
    qt6-base-dev qt6-httpserver-dev qt6-websockets-dev qt6-translations-l10n
    cmake ninja-build g++ git
    curl zip unzip
    libssl-dev openssl time
    xvfb xauth x11-utils imagemagick fonts-dejavu-core
    # A real window manager for the window placement tests.
    openbox
    # bench/run.sh times window starts from X events (xcb with DAMAGE).
    pkg-config libxcb-damage0-dev
    e2fsprogs
    g++-mingw-w64-x86-64-posix wine wine64
    # The Windows run under Wine: Wine's own fonts (Tahoma) and a way to press buttons.
    fonts-wine xdotool
    # Fuzz and sanitizer builds (libFuzzer and sanitizer runtimes, symbolizer); the kill loop.
    clang libclang-rt-dev llvm python3
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
