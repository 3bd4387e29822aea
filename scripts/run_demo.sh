#!/usr/bin/env bash
# Installs what is needed, builds, and opens the helper on the bundled demo
# crash folder (copied to a temporary crash root first, so the demo stays as
# it is). Without a display it runs under Xvfb, saves a screenshot and prints
# its path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

helper="$PWD/${QL_BUILD_DIR:-build}/bin/QuorlaneCrashHelper"
work=$(mktemp -d /tmp/quorlane-demo-XXXXXX)
cp -r demo/crash-root "$work/crashes"
crash_id=$(basename "$(find "$work/crashes" -mindepth 1 -maxdepth 1 -type d ! -name runtime | head -n 1)")
args=(--crash-id "$crash_id" --crash-root "$work/crashes")

echo "Crash root: $work/crashes"
echo "Crash ID:   $crash_id"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$helper" "${args[@]}"
fi

screenshot="$work/quorlane-crash-helper.png"
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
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

echo "No display: the helper ran under Xvfb."
echo "Screenshot: $screenshot"
