#!/bin/sh
# Runs a command on the current X display under the openbox window manager,
# which frames and places windows as a desktop would (scripts/setup.sh
# installs it). Openbox gets a HOME of its own, removed afterwards.
# Usage: with_window_manager.sh command [arguments...]
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/ql-openbox-XXXXXX")
# It runs the start-up command once it manages windows; naming itself on the
# root window comes earlier, and a window mapped in between was now and then
# taken over as it stood, its frame put where its client area was asked for.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    openbox --sm-disable --startup "touch $home/ready" >"$home/openbox.log" 2>&1 &
wm=$!
cleanup() {
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
# Ready once it names itself on the root window and has run its start-up command.
tries=0
until [ -e "$home/ready" ] && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "openbox did not start" >&2
        cat "$home/openbox.log" >&2
        exit 1
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
exit "$status"
