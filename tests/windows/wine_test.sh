#!/usr/bin/env bash
# Runs one Windows program under Wine in a Wine prefix of its own, made from
# the prepared prefix QL_WINE_TEMPLATE, and removes it with its wine server
# afterwards. ctest uses it as the emulator of the Windows build, so tests run
# in parallel never share a registry (QSettings) or a user profile.
# Wine's own libraries are hard-linked from the template (Wine never writes
# them); the registry, the user profiles and the .ini files are copies.
set -uo pipefail
template="${QL_WINE_TEMPLATE:?QL_WINE_TEMPLATE names the prepared Wine prefix}"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/ql-wine-test-XXXXXX")"
cp -al "$template/." "$prefix/"
for name in system.reg user.reg userdef.reg; do
    rm -f "$prefix/$name"
    cp -a "$template/$name" "$prefix/$name"
done
rm -rf "$prefix/drive_c/users"
cp -a "$template/drive_c/users" "$prefix/drive_c/users"
for ini in "$prefix"/drive_c/windows/*.ini; do
    [ -e "$ini" ] || continue
    cp -a "$ini" "$ini.copy" && mv -f "$ini.copy" "$ini"
done
export WINEPREFIX="$prefix"
# Qt Test sends its report to the debugger output when the program has no
# console; QT_FORCE_STDERR_LOGGING makes it print the report. The variables
# the tests need are set inside cmd, which hands them on reliably.
# Qt's JIT for regular expressions is left as the programs set it: the
# helper, and each test program as it, switch it off themselves on Windows.
settings="set QT_FORCE_STDERR_LOGGING=1&& "
for name in QT_QPA_PLATFORM QT_PLUGIN_PATH QT_QUICK_BACKEND QL_TEST_LIBRARY_PATH \
            WINE_PREPARED_LINK_TREE QT_QPA_FONTDIR; do
    [ -n "${!name:-}" ] && settings+="set $name=${!name}&& "
done
# Now and then a program does not exit under Wine after its last case (a
# thread left waiting on the wine server). Once Qt Test has printed its
# report, the program gets 20 s to end; then it is ended and its report
# decides.
report="$prefix.out"
wine cmd /c "$settings$(winepath -w "$1") ${*:2}" > >(tee "$report") 2>&1 &
program=$!
finished_at=""
while kill -0 "$program" 2>/dev/null; do
    if [ -z "$finished_at" ] && grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$report" 2>/dev/null; then
        finished_at=$SECONDS
    fi
    if [ -n "$finished_at" ] && [ $((SECONDS - finished_at)) -ge 20 ]; then
        wineserver -k >/dev/null 2>&1
        wait "$program" 2>/dev/null
        if grep -Eq '^Totals: [0-9]+ passed, 0 failed' "$report"; then
            echo "(the program did not end under Wine after its report; its report counts)"
            status=0
        else
            status=1
        fi
        rm -f "$report"
        wineserver -w >/dev/null 2>&1
        rm -rf "$prefix"
        exit "$status"
    fi
    sleep 0.5
done
wait "$program"
status=$?
rm -f "$report"
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
rm -rf "$prefix"
exit "$status"
