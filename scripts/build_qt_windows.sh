#!/usr/bin/env bash
# Builds Qt for Windows x64 (Qt Base 6.4.2, Debian's source, cross-compiled with
# mingw-w64 against Debian's own Qt as the host Qt) once, into a cache folder
# outside the repository, and reuses it afterwards.
#   QL_QT_WINDOWS_DIR  where the built Qt lives
#                      (default /var/cache/quorlane/qt-6.4.2-mingw64)
# Prints the folder's path on its last line. A first build takes about
# 60 CPU-minutes (10 minutes on 8 cores, 30 to 35 on 2).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

prefix=${QL_QT_WINDOWS_DIR:-/var/cache/quorlane/qt-6.4.2-mingw64}
stamp="$prefix/.ql-complete"
# One build at a time: a second caller waits for the first and reuses its Qt.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
# A build started before the lock existed works in qt-windows-build.<pid>:
# wait for it rather than build beside it.
for running in "$(dirname "$prefix")"/qt-windows-build.*; do
    pid="${running##*.}"
    [ -d "$running" ] && [ "$pid" != "$$" ] && kill -0 "$pid" 2>/dev/null || continue
    echo "Qt for Windows: waiting for the build already running in $running"
    while kill -0 "$pid" 2>/dev/null && [ ! -f "$stamp" ]; do
        sleep 10
    done
done
if [ -f "$stamp" ]; then
    echo "Qt for Windows: cached in $prefix"
    echo "$prefix"
    exit 0
fi

start=$SECONDS
echo "Qt for Windows: not cached in $prefix yet; building it once" \
     "(about 60 CPU-minutes: 10 minutes on 8 free cores, 30 to 35 on 2)"
packages=(qt6-base-dev qt6-base-dev-tools qt6-translations-l10n cmake ninja-build
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev xz-utils)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "Qt for Windows: installing ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work="$(dirname "$prefix")/qt-windows-build.$$"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Qt for Windows: fetching Debian's source of qt6-base"
if ! apt-get source -qq --download-only qt6-base >/dev/null 2>&1; then
    # Source packages need a deb-src entry; bookworm main is where qt6-base lives.
    cat >/etc/apt/sources.list.d/ql-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
    apt-get source -qq --download-only qt6-base >/dev/null
fi
tar -xf qt6-base_*.orig.tar.xz
src=$(find . -maxdepth 1 -type d -name 'qtbase*' | head -n 1)

echo "Qt for Windows: configuring"
# Debian's source leaves out the tablet header the Windows plug-in includes;
# 6.4's Windows plug-in needs OpenGL on. Third-party libraries are the bundled ones.
cmake -S "$src" -B build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw64_toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=ON \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_schannel=ON -DFEATURE_openssl=OFF >configure.log 2>&1 \
    || { tail -n 40 configure.log; exit 1; }
echo "Qt for Windows: configured in $((SECONDS - start)) s; building on $(nproc) cores"
cmake --build build --parallel "$(nproc)" >build.log 2>&1 || { tail -n 40 build.log; exit 1; }
rm -rf "$prefix"
cmake --install build >install.log 2>&1 || { tail -n 40 install.log; exit 1; }
mkdir -p "$prefix/translations"
cp /usr/share/qt6/translations/qtbase_fr.qm "$prefix/translations/"
touch "$stamp"
echo "Qt for Windows: built in $((SECONDS - start)) s"
echo "$prefix"
