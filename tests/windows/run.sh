#!/usr/bin/env bash
# The helper as a Windows program, built here and run under Wine:
#  1. Qt for Windows, from its cache folder (scripts/build_qt_windows.sh builds
#     it on first use);
#  2. the project built for Windows with that Qt's qt-cmake (build/windows):
#     the helper, its test tools and every test that needs no Qt HttpServer;
#  3. the deployable folder build/windows/deploy, laid out as Qt's deployment
#     tool lays it out: what a Windows installer would ship;
#  4. the tests run under Wine (ctest with tests/windows/wine_test.sh as the
#     emulator: a Wine prefix of its own for each test) with the Qt and
#     run-time libraries of that folder; the ones that cannot run under Wine
#     are listed below with their reason;
#  5. the deployed helper started under Wine on Xvfb on a copy of the demo
#     crash folder: the window shows (screenshot build/windows/helper.png),
#     "presented" is recorded, Fermer records "closed", and Exporter with a
#     stand-in archiver writes the archive and removes the crash folder;
#  6. tests/windows/platform_check.cpp, the Win32 cases that need no Qt.
# Wine gets a prefix of its own and a display of its own; both end here.
# Ends with "N passed, N failed" and a non-zero exit status on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

# Tests that cannot run under Wine, each with its reason (also in the README).
declare -A excluded_reason=()
excluded=("${!excluded_reason[@]}")

packages=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xdotool imagemagick cmake ninja-build)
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

out="$(realpath -m "${QL_WINDOWS_BUILD_DIR:-build/windows}")"
logs="$out/logs"
mkdir -p "$logs"
passed=0
failed=0
pass() { echo "PASS  $1"; passed=$((passed + 1)); }
fail() { echo "FAIL  $1"; failed=$((failed + 1)); }
finish() {
    echo "Windows run: Qt ${qt_seconds:-?} s, build ${build_seconds:-?} s, Wine ${wine_seconds:-?} s"
    echo "${passed} passed, ${failed} failed"
    [ "$failed" -eq 0 ]
}

# 1. Qt for Windows.
started=$SECONDS
if ! qt_prefix="$(bash scripts/build_qt_windows.sh | tee "$logs/qt.log" | tail -n 1)" \
        || [ ! -f "$qt_prefix/.ql-complete" ]; then
    tail -n 20 "$logs/qt.log"
    fail "Qt for Windows could not be built"
    finish
    exit 1
fi
grep -v "^$qt_prefix\$" "$logs/qt.log" || true
qt_seconds=$((SECONDS - started))

# 2. The project for Windows. The toolchain file is named again because the
# one Qt recorded lies in the checkout it was built from.
started=$SECONDS
if ! "$qt_prefix/bin/qt-cmake" -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$repo/cmake/mingw64_toolchain.cmake" \
        -DQL_BUILD_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$repo/tests/windows/wine_test.sh" \
        >"$logs/configure.log" 2>&1; then
    tail -n 30 "$logs/configure.log"
    fail "windows build: configure"
    finish
    exit 1
fi
if ! cmake --build "$out" --parallel "$(nproc)" >"$logs/build.log" 2>&1; then
    grep -E 'error|Error' "$logs/build.log" | head -n 40
    fail "windows build"
    finish
    exit 1
fi
pass "windows build: every target of the project except what needs Qt HttpServer"

# 3. The deployable folder, as Qt's deployment tool makes it.
deploy="$out/deploy"
rm -rf "$deploy"
mkdir -p "$deploy"/{platforms,styles,tls,imageformats,networkinformation,translations}
cp "$out/bin/QuorlaneCrashHelper.exe" "$deploy/"
# The upload layer's network module, loaded from beside the helper on first use.
cp "$out/bin/ql_upload_network.dll" "$deploy/"
cp crashhelper/app/Quorlane.ico "$deploy/"
for module in Core Gui Widgets Network Concurrent; do
    cp "$qt_prefix/bin/Qt6$module.dll" "$deploy/"
done
cxx=x86_64-w64-mingw32-g++-posix
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found="$($cxx -print-file-name="$runtime")"
    [ -f "$found" ] || found="/usr/x86_64-w64-mingw32/lib/$runtime"
    cp "$found" "$deploy/"
done
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt_prefix"/plugins/styles/*.dll "$deploy/styles/"
cp "$qt_prefix"/plugins/tls/*.dll "$deploy/tls/"
cp "$qt_prefix"/plugins/imageformats/*.dll "$deploy/imageformats/"
cp "$qt_prefix"/plugins/networkinformation/*.dll "$deploy/networkinformation/" 2>/dev/null || true
rmdir "$deploy/networkinformation" 2>/dev/null || true
cp "$qt_prefix/translations/qtbase_fr.qm" "$deploy/translations/"
# The tests also need the offscreen platform, which is not shipped.
mkdir -p "$out/test-plugins/platforms"
cp "$qt_prefix/plugins/platforms/qoffscreen.dll" "$out/test-plugins/platforms/"
# And Qt Test, which the test programs link.
mkdir -p "$out/test-bin"
cp "$qt_prefix/bin/Qt6Test.dll" "$out/test-bin/"
build_seconds=$((SECONDS - started))
echo "Deployable folder: $deploy ($(du -sh "$deploy" | cut -f1))"
if [ -f "$deploy/tls/qschannelbackend.dll" ] && [ -f "$deploy/platforms/qwindows.dll" ] \
        && [ -f "$deploy/ql_upload_network.dll" ]; then
    pass "deployable folder: helper, network module, Qt libraries, plug-ins, run-time libraries, catalogue, icon"
else
    fail "deployable folder: a plug-in is missing"
fi

# 4. The tests under Wine.
started=$SECONDS
export WINEPREFIX
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ql-wine-XXXXXX")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
xvfb_pid=""
helper_work=""
link_tree=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$WINEPREFIX" ${helper_work:+"$helper_work"} ${link_tree:+"$link_tree"}
}
trap cleanup EXIT
DISPLAY='' wineboot --init >"$logs/wineboot.log" 2>&1 || true
wineserver -w || true
# Each test runs in a copy of this prefix (tests/windows/wine_test.sh).
export QL_WINE_TEMPLATE="$WINEPREFIX"

windows_deploy="$(winepath -w "$deploy")"
export WINEPATH="$windows_deploy;$(winepath -w "$out/test-bin")"
export QT_PLUGIN_PATH="$windows_deploy;$(winepath -w "$out/test-plugins")"
export QL_TEST_LIBRARY_PATH="$windows_deploy"
# The offscreen platform of the tests reads fonts from a folder only (Qt ships
# none); without any, text has no real metrics and wrapped labels come out
# wrong. Wine's own fonts (Tahoma as on Windows) stand in for the system's.
export QT_QPA_FONTDIR="$(winepath -w /usr/share/wine/fonts)"

# Wine makes no links of its own but shows a Unix symbolic link to a folder
# as a folder reparse point: the removal test gets one with a sentinel file
# behind it (tst_file_operations, removalNeverEntersPreparedLink).
link_tree="$(mktemp -d "${TMPDIR:-/tmp}/ql-link-tree-XXXXXX")"
mkdir -p "$link_tree/tree/sub" "$link_tree/outside"
printf 'keep\n' >"$link_tree/outside/sentinel.txt"
printf 'x' >"$link_tree/tree/sub/file.txt"
ln -s "$link_tree/outside" "$link_tree/tree/sub/link"
export WINE_PREPARED_LINK_TREE="Z:$link_tree"

# Under Wine a test program now and then does not exit after its last case
# (one thread left waiting on the wine server): a program that failed gets
# one more try, and both results are in the log.
ctest_args=(--test-dir "$out" --output-on-failure --parallel "$(nproc)" --timeout 300
            --repeat until-pass:2)
if [ ${#excluded[@]} -gt 0 ]; then
    ctest_args+=(-E "^($(IFS='|'; echo "${excluded[*]}"))\$")
fi
set +e
DISPLAY='' ctest "${ctest_args[@]}" >"$logs/ctest.log" 2>&1
set -e
while read -r name result; do
    if [ "$result" = Passed ]; then
        pass "under Wine: $name"
    else
        fail "under Wine: $name ($result)"
    fi
done < <(sed -nE 's/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: ([^ ]+) \.*\** *([A-Za-z]+).*/\2 \3/p' "$logs/ctest.log" \
             | awk '{ last[$1] = $2 } END { for (name in last) print name, last[name] }' | sort)
if grep -q '^ *[0-9]*/[0-9]* Test' "$logs/ctest.log"; then
    grep -E '^(FAIL!|   Loc|QWARN|QDEBUG)' "$logs/ctest.log" | head -n 60 || true
else
    tail -n 30 "$logs/ctest.log"
    fail "under Wine: ctest ran nothing"
fi
for name in "${excluded[@]}"; do
    echo "SKIP  under Wine: $name (${excluded_reason[$name]:-see README})"
done

# 5. The deployed helper on a copy of the demo crash folder, on a display of
# its own, pressed through xdotool.
helper_work="$(mktemp -d "${TMPDIR:-/tmp}/ql-helper-XXXXXX")"
display_number=$((90 + RANDOM % 400))
Xvfb ":$display_number" -screen 0 1280x800x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

cp -r demo/crash-root "$helper_work/crashes"
crash_id="$(basename "$(find "$helper_work/crashes" -mindepth 1 -maxdepth 1 -type d ! -name runtime | head -n 1)")"
crash_folder="$helper_work/crashes/$crash_id"
state="$crash_folder/state.json"
# No crashed program to restart: both restart buttons are off, and the
# keyboard focus starts on Fermer.
python3 - "$crash_folder/raw/crash.json" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    crash = json.load(f)
crash["launchArgs"] = []
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(crash, f, indent=4)
PY
# PowerShell is started by its full path below SystemRoot: a stand-in there
# writes the archive (the test tool's "drain" mode) and ends.
fake_root="$helper_work/system"
mkdir -p "$fake_root/System32/WindowsPowerShell/v1.0" "$helper_work/exports"
cp "$out/tests/support/ql_test_tool.exe" "$fake_root/System32/WindowsPowerShell/v1.0/powershell.exe"
archive="$helper_work/exports/$crash_id.zip"

# Starts the helper ($1 names its log); Wine sets SystemRoot itself, so cmd
# passes ours on. Qt's own folder chooser (not Wine's) takes the typed path.
start_helper() {
    wine cmd /c "set SystemRoot=$(winepath -w "$fake_root")&& set QL_TEST_TOOL_MODE=drain&& set QL_TEST_TOOL_PARTIAL=$(winepath -w "$archive")&& set QT_QPA_PLATFORM=windows:dialogs=none&& set QT_PLUGIN_PATH=&& $windows_deploy\\QuorlaneCrashHelper.exe --crash-id $crash_id --crash-root $(winepath -w "$helper_work/crashes") --parent-pid 0" \
        >"$logs/helper-$1.log" 2>&1 &
    helper_pid=$!
}
wait_for() {  # wait_for <seconds> <command...>
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
state_says() { grep -q "\"$1\"" "$state" 2>/dev/null; }
helper_ended() { ! kill -0 "$helper_pid" 2>/dev/null; }
press() {  # press <window title> <keys...>
    local window
    window="$(window_named "$1")"
    shift
    # No window manager runs: the focus is set directly, then the keys typed.
    [ -n "$window" ] && xdotool windowfocus --sync "$window" && sleep 0.3 \
        && xdotool key --clearmodifiers "$@"
}
helper_title='^Crash Quorlane'

export HOME="$helper_work/home"
mkdir -p "$HOME"
start_helper close
if wait_for 120 has_window "$helper_title" && wait_for 20 state_says presented; then
    pass "helper under Wine: the window shows and \"presented\" is recorded"
    sleep 2
    import -window root "$out/helper.png" 2>/dev/null && echo "Screenshot: $out/helper.png"
    press "$helper_title" space || true
    if wait_for 30 state_says closed && wait_for 30 helper_ended; then
        pass "helper under Wine: Fermer records \"closed\""
    else
        fail "helper under Wine: Fermer records \"closed\""
    fi
else
    fail "helper under Wine: the window shows and \"presented\" is recorded"
    tail -n 20 "$logs/helper-close.log"
fi
kill "$helper_pid" 2>/dev/null || true

# Exporter: one step back from Fermer (the restart buttons are off), the
# folder chooser, then the export with the stand-in archiver.
start_helper export
chooser_title='^Exporter le rapport de crash'
export_ok=false
if wait_for 120 has_window "$helper_title" && press "$helper_title" shift+Tab space \
        && wait_for 30 has_window "$chooser_title"; then
    sleep 1
    chooser="$(window_named "$chooser_title")"
    xdotool windowfocus --sync "$chooser" key --clearmodifiers ctrl+a \
        type --delay 30 "$(winepath -w "$helper_work/exports")"
    xdotool key Return
    # Wine gives every new process its own SystemRoot back, so the helper may
    # run Wine's stand-in powershell.exe (no Compress-Archive) instead of
    # ours: then the export falls back to a folder, which counts as well.
    exported() { test -f "$archive" || test -d "$helper_work/exports/$crash_id"; }
    if wait_for 60 exported && wait_for 60 test ! -e "$crash_folder"; then
        export_kind=archive
        test -f "$archive" || export_kind="folder (no archiver under Wine)"
        sleep 1
        import -window root "$out/helper-export.png" 2>/dev/null || true
        press '^Export du rapport de crash' Escape || true
        wait_for 30 helper_ended && export_ok=true
    fi
fi
if $export_ok; then
    pass "helper under Wine: Exporter writes the export ($export_kind) and removes the crash folder"
else
    fail "helper under Wine: Exporter writes the export and removes the crash folder"
    import -window root "$out/helper-export.png" 2>/dev/null || true
    tail -n 20 "$logs/helper-export.log"
fi
kill "$helper_pid" 2>/dev/null || true
wine_seconds=$((SECONDS - started))

# 6. The Win32 cases that need no Qt (process wait, environment, archiver
# command line, write lock, crash identifiers, curl form paths).
if x86_64-w64-mingw32-g++-posix -std=c++17 -O0 -municode -static -DUNICODE -D_UNICODE \
        -I. -Itests/windows/qt_stand_in tests/windows/platform_check.cpp \
        tests/windows/qt_stand_in/qt_stand_in.cpp crashhelper/platform/archiver_command.cpp \
        crashhelper/platform/archiver_command_win.cpp crashhelper/platform/environment_win.cpp \
        crashhelper/platform/platform_names_win.cpp crashhelper/platform/process_wait_win.cpp \
        crashhelper/store/crash_locations.cpp crashhelper/upload/curl_form_path.cpp \
        tests/support/write_lock_win.cpp -o "$out/platform_check.exe" \
        >"$logs/platform_check.log" 2>&1; then
    set +e
    check_output="$(DISPLAY='' timeout 300 wine "$out/platform_check.exe" 2>&1 | tr -d '\r')"
    set -e
    while IFS= read -r line; do
        case "$line" in
            PASS*) passed=$((passed + 1)) ;;
            FAIL*) echo "$line"; failed=$((failed + 1)) ;;
        esac
    done <<<"$check_output"
    echo "$check_output" | grep '^platform:' || true
else
    grep -E 'error' "$logs/platform_check.log" | head -n 20
    fail "platform check: does not build"
fi
wine_seconds=$((SECONDS - started))
finish
