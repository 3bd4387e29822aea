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
wine "$@"
status=$?
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
rm -rf "$prefix"
exit "$status"
