#!/usr/bin/env bash
# Installs what is needed, builds what the demo uses, and opens the helper on
# the bundled demo crash folder. Everything runs in a temporary folder that
# is removed when the demo ends: the crash root is a copy of demo/crash-root
# whose crashed program is a small stand-in for Quorlane (so "Relancer" and
# "Relancer safe mode" start it and show what they handed over), HOME is a
# fresh folder (so the demo never touches your own Quorlane settings), and a
# local reference crash service on 127.0.0.1 stands in for the maker's
# service, so "Envoyer" really uploads. Without a display the helper runs
# under Xvfb; a screenshot is saved in the build folder and its path printed.
# QL_DEMO_PALETTE=dark shows it in a dark palette.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir="$PWD/${QL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QL_BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
    --target QuorlaneCrashHelper ql_reference_crash_service_run ql_demo_stand_in

helper="$build_dir/bin/QuorlaneCrashHelper"
service="$build_dir/tests/upload/reference_service/ql_reference_crash_service_run"
stand_in="$build_dir/demo/Quorlane"

work=$(mktemp -d /tmp/quorlane-demo-XXXXXX)
service_pid=""
cleanup() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cp -r demo/crash-root "$work/crashes"
crash_id=$(basename "$(find "$work/crashes" -mindepth 1 -maxdepth 1 -type d ! -name runtime | head -n 1)")

# The crashed program of the copy is the stand-in: the helper restarts it.
crash_json="$work/crashes/$crash_id/raw/crash.json"
stand_in_json=$(printf '%s' "$stand_in" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
awk -v program="$stand_in_json" '
    /"launchArgs"/ { in_args = 1; print; next }
    in_args && /"/ && !done { sub(/"[^"]*"/, "\"" program "\""); done = 1 }
    { print }
' "$crash_json" > "$crash_json.new"
mv "$crash_json.new" "$crash_json"

# The display's credentials usually live in the real HOME: keep them reachable.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
# Qt's runtime folder in the demo's own, so nothing is left behind in /tmp.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/Tolvark" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# QL_DEMO_PALETTE=dark: the helper in a dark desktop palette, given to it the
# way a KDE Plasma desktop gives one (Qt's own KDE theme reads kdeglobals).
if [ "${QL_DEMO_PALETTE:-}" = "dark" ]; then
    cat > "$XDG_CONFIG_HOME/kdeglobals" <<'COLOURS'
[Colors:Window]
BackgroundNormal=43,45,49
ForegroundNormal=230,230,230
[Colors:View]
BackgroundNormal=30,31,34
ForegroundNormal=230,230,230
[Colors:Button]
BackgroundNormal=58,60,65
ForegroundNormal=230,230,230
[Colors:Selection]
BackgroundNormal=74,127,193
ForegroundNormal=255,255,255
COLOURS
    export QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5
    # Without a desktop session bus the theme only cannot follow later changes.
    export QT_LOGGING_RULES="qt.qpa.theme.dbus=false"
fi

QL_REFERENCE_SERVICE_SECRET=$(head -c 48 /dev/urandom | base64 | tr -d '\n')
export QL_REFERENCE_SERVICE_SECRET
"$service" > "$work/service.txt" 2>&1 &
service_pid=$!
for _ in $(seq 1 50); do
    grep -q 'serviceUrl' "$work/service.txt" 2>/dev/null && break
    sleep 0.1
done
service_url=$(sed -n 's/^crashReporter\/serviceUrl = //p' "$work/service.txt")
{
    echo "[crashReporter]"
    echo "serviceUrl=$service_url"
    echo "appSecret=$QL_REFERENCE_SERVICE_SECRET"
} > "$XDG_CONFIG_HOME/Tolvark/Quorlane.conf"
unset QL_REFERENCE_SERVICE_SECRET
echo "Crash service: $service_url (local reference service)"

args=(--crash-id "$crash_id" --crash-root "$work/crashes")
echo "Crash root:    $work/crashes (removed when the demo ends)"
echo "Crash ID:      $crash_id"
echo "Restarts:      $stand_in (stand-in for Quorlane)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    status=0
    "$helper" "${args[@]}" || status=$?
    exit "$status"
fi

mkdir -p "$build_dir/demo"
screenshot="$build_dir/demo/quorlane-crash-helper.png"
xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
    helper=$1; shift; screenshot=$1; shift
    "$helper" "$@" &
    pid=$!
    for _ in $(seq 1 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q "Crash Quorlane"; then break; fi
        sleep 0.1
    done
    sleep 2
    import -window root "$screenshot"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
' _ "$helper" "$screenshot" "${args[@]}"

echo "No display: the helper ran under Xvfb (1366 x 768)."
echo "Screenshot:    $screenshot"
