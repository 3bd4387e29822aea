#!/usr/bin/env bash
# The Windows forms, checked on Linux:
#  1. every source that is not POSIX-only, compiled for Windows x64 with
#     mingw-w64 (syntax only) against the Debian Qt 6 headers;
#  2. the platform layer's Windows sources, built into a Windows test program
#     (tests/windows/platform_check.cpp) and run under Wine in a Wine prefix of
#     its own, which is removed afterwards with its wine server.
# Ends with "N passed, N failed" and a non-zero exit status on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(g++-mingw-w64-x86-64-posix wine wine64 qt6-base-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cxx=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt6
moc=/usr/lib/qt6/libexec/moc
out="${QL_WINDOWS_BUILD_DIR:-build/windows}"
jobs="$(nproc)"
mkdir -p "$out/generated" "$out/moc" "$out/logs"

# The Wine prefix is made and ended here; nothing of Wine outlives the script.
export WINEPREFIX
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ql-wine-XXXXXX")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Starting Wine's prefix takes longest; it runs while the sources compile.
wineboot --init >"$out/logs/wineboot.log" 2>&1 &
wineboot_pid=$!

# 1. Syntax check for Windows. _WIN32 and friends come from the compiler, so
# Qt's headers take their Windows branches (Q_OS_WIN).
sed -e 's/@PROJECT_VERSION@/0.0.0/' -e 's/@[A-Z_]*@/0/g' cmake/ql_build_info.h.in \
    >"$out/generated/ql_build_info.h"
mapfile -t sources < <(find crashhelper shared tests -name '*.cpp' ! -name '*_posix.cpp' \
    ! -path 'tests/windows/*' | sort)
for source in "${sources[@]}"; do
    if grep -q '^#include "[^"/]*\.moc"' "$source"; then
        name="$(basename "${source%.cpp}").moc"
        "$moc" -DQ_OS_WIN -I. "$source" -o "$out/moc/$name"
    fi
done

# The definitions CMake gives a Qt target and the tests' own.
flags=(-std=c++17 -Wall -Wextra
       -DQT_NO_CAST_FROM_ASCII -DQT_NO_KEYWORDS -DQT_USE_QSTRINGBUILDER -DUNICODE -D_UNICODE
       -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB -DQT_CONCURRENT_LIB
       -DQT_TESTLIB_LIB
       '-DQL_TEST_TOOL_PATH="C:/ql/ql_test_tool.exe"' '-DQL_TEST_DATA_DIR="C:/ql/data"'
       '-DQL_HELPER_PATH="C:/ql/QuorlaneCrashHelper.exe"'
       '-DQL_BUNDLE_COPY_TOOL="C:/ql/bundle_copy_tool.exe"'
       -I. -I"$out/generated" -I"$out/moc")
for module in "" QtCore QtGui QtWidgets QtNetwork QtConcurrent QtTest QtHttpServer QtWebSockets; do
    flags+=(-isystem "$qt/$module")
done

# The Qt headers most sources use, parsed once: that cuts the check to a
# third. Every source then sees them, so a missing include of one of them
# goes unnoticed here; the Linux build still catches it.
mkdir -p "$out/pch"
printf '#include <%s>\n' QCoreApplication QDir QElapsedTimer QFile QFileInfo QJsonArray \
    QJsonDocument QJsonObject QProcess QRegularExpression QSettings QStandardPaths \
    QTemporaryDir QThread QTimer QUrl QTest QLabel QPushButton >"$out/pch/common.h"
"$cxx" "${flags[@]}" -x c++-header "$out/pch/common.h" -o "$out/pch/common.h.gch"
flags+=(-fsyntax-only -include "$out/pch/common.h" -Winvalid-pch)
export cxx out
export flags_text="${flags[*]@Q}"
check_one() {
    eval "local flags=($flags_text)"
    local log="$out/logs/$(echo "$1" | tr / _).log"
    if "$cxx" "${flags[@]}" "$1" >"$log" 2>&1; then
        echo "PASS  windows syntax: $1"
    else
        echo "FAIL  windows syntax: $1"
        sed 's/^/      /' "$log" | grep -E 'error' | head -n 20 || true
    fi
}
export -f check_one
syntax_output="$(printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c 'check_one "$1"' _ {})"
echo "$syntax_output" | grep -v '^PASS' || true
syntax_passed=$(echo "$syntax_output" | grep -c '^PASS' || true)
syntax_failed=$(echo "$syntax_output" | grep -c '^FAIL' || true)
echo "Windows syntax check: ${syntax_passed} sources compile, ${syntax_failed} do not (${SECONDS} s)"
syntax_seconds=$SECONDS

# 2. The Windows test program, from the unchanged Windows sources and the Qt
# stand-in, linked statically so that Wine needs no mingw run-time files.
program_sources=(
    tests/windows/platform_check.cpp
    tests/windows/qt_stand_in/qt_stand_in.cpp
    crashhelper/platform/archiver_command.cpp
    crashhelper/platform/archiver_command_win.cpp
    crashhelper/platform/environment_win.cpp
    crashhelper/platform/platform_names_win.cpp
    crashhelper/platform/process_wait_win.cpp
    crashhelper/store/crash_locations.cpp
    crashhelper/upload/curl_form_path.cpp
    tests/support/write_lock_win.cpp
)
program_passed=0
program_failed=0
if "$cxx" -std=c++17 -O0 -Wall -Wextra -municode -static -DUNICODE -D_UNICODE \
        -I. -Itests/windows/qt_stand_in "${program_sources[@]}" \
        -o "$out/platform_check.exe" >"$out/logs/platform_check.log" 2>&1; then
    wait "$wineboot_pid" || true
    set +e
    program_output="$(timeout 300 wine "$out/platform_check.exe" 2>&1 | tr -d '\r')"
    program_status=$?
    set -e
    echo "$program_output" | grep -v '^platform:'
    summary="$(echo "$program_output" | sed -n 's/^platform: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p')"
    if [ -n "$summary" ]; then
        read -r program_passed program_failed <<<"$summary"
    fi
    if [ "$program_status" -ne 0 ] && [ "$program_failed" -eq 0 ]; then
        echo "FAIL  windows program: ended with status $program_status"
        program_failed=$((program_failed + 1))
    fi
else
    echo "FAIL  windows program: does not build"
    grep -E 'error' "$out/logs/platform_check.log" | head -n 30 | sed 's/^/      /'
    program_failed=1
fi
echo "Windows program under Wine: ${program_passed} cases pass, ${program_failed} fail ($((SECONDS - syntax_seconds)) s)"

passed=$((syntax_passed + program_passed))
failed=$((syntax_failed + program_failed))
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
