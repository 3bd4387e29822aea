#!/usr/bin/env bash
# Installs what is needed, builds, and opens the helper on the bundled demo
# crash folder. Everything runs in a temporary folder: the crash root is a
# copy of demo/crash-root, HOME is a fresh folder (so the demo never touches
# your own Quorlane settings), and a local reference crash service on
# 127.0.0.1 stands in for the maker's service, so "Envoyer" really uploads.
# Without a display the helper runs under Xvfb; a screenshot is saved and its
# path printed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

build_dir="$PWD/${QL_BUILD_DIR:-build}"
helper="$build_dir/bin/QuorlaneCrashHelper"
service="$build_dir/tests/upload/reference_service/ql_reference_crash_service_run"

work=$(mktemp -d /tmp/quorlane-demo-XXXXXX)
cp -r demo/crash-root "$work/crashes"
crash_id=$(basename "$(find "$work/crashes" -mindepth 1 -maxdepth 1 -type d ! -name runtime | head -n 1)")

# The display's credentials usually live in the real HOME: keep them reachable.
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME/Tolvark" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

service_pid=""
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$service" ]; then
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
fi

args=(--crash-id "$crash_id" --crash-root "$work/crashes")
echo "Crash root:    $work/crashes"
echo "Crash ID:      $crash_id"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$helper" "${args[@]}"
    exit $?
fi

screenshot="$work/quorlane-crash-helper.png"
xvfb-run -a -s "-screen 0 1280x960x24" bash -c '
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
echo "Screenshot:    $screenshot"
