#!/usr/bin/env bash
# Kills the real helper with SIGKILL at random moments and checks that the
# files it rewrites survive every interruption.
#   scripts/kill_loop.sh [runs]     default 300; CI runs 50
# Each run starts build/bin/QuorlaneCrashHelper (offscreen, temporary HOME) on
# a copy of demo/crash-root and kills it 0-300 ms later. After every kill,
# state.json and analysis/analysis.json must exist, be non-empty and parse as
# a JSON object. Temporary files of an interrupted atomic write may exist
# between runs, but none may remain after one last run that is left to finish
# its writes. QL_BUILD_DIR picks another build folder; QL_KILL_LOOP_SEED fixes
# the random delays.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-300}
helper="$root/${QL_BUILD_DIR:-build}/bin/QuorlaneCrashHelper"
if [ ! -x "$helper" ]; then
    echo "missing $helper: build first (scripts/build.sh)" >&2
    exit 1
fi
RANDOM=${QL_KILL_LOOP_SEED:-$$}

work=$(mktemp -d /tmp/ql-kill-loop-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r demo/crash-root "$work/crashes"
crash_id=$(basename "$(find "$work/crashes" -mindepth 1 -maxdepth 1 -type d ! -name runtime | head -n 1)")
crash_dir="$work/crashes/$crash_id"
export HOME="$work/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QL_CRASH_ROOT
args=(--crash-id "$crash_id" --crash-root "$work/crashes")

# One checker process for the whole loop: for each request it answers one
# line, "ok" when both files are sound, else the faults found.
coproc CHECKER {
    python3 -u -c '
import json, os, sys
for line in sys.stdin:
    faults = []
    for path in line.rstrip("\n").split("\t"):
        name = os.path.basename(path)
        if not os.path.isfile(path):
            faults.append(name + " missing"); continue
        data = open(path, "rb").read()
        if not data:
            faults.append(name + " empty"); continue
        try:
            if not isinstance(json.loads(data), dict):
                faults.append(name + " not an object")
        except ValueError as error:
            faults.append(name + " unparsable (" + str(error) + ")")
    print("; ".join(faults) or "ok")
'
}

check_files() {
    printf '%s\t%s\n' "$crash_dir/state.json" "$crash_dir/analysis/analysis.json" >&"${CHECKER[1]}"
    local answer
    read -r answer <&"${CHECKER[0]}"
    [ "$answer" = ok ] || echo "$answer"
}

leftovers() {
    find "$crash_dir" -name '.ql-save-*' -type f
}

# Runs the helper until its first writes are on disk, then stops it.
run_to_completion() {
    local before
    before=$(stat -c %y "$crash_dir/analysis/analysis.json" 2>/dev/null || echo none)
    "$helper" "${args[@]}" >>"$work/helper.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 100); do
        local now
        now=$(stat -c %y "$crash_dir/analysis/analysis.json" 2>/dev/null || echo none)
        [ "$now" != "$before" ] && grep -q helperLastAction "$crash_dir/state.json" 2>/dev/null && break
        sleep 0.05
    done
    # Later writes (the full decode's status) come within a moment.
    sleep 1
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

run_to_completion
faults=$(check_files)
if [ -n "$faults" ]; then
    echo "the helper did not write its files on an undisturbed run: $faults"
    echo "0 passed, 1 failed"
    exit 1
fi

passed=0
failed=0
seen_leftovers=0
for run in $(seq 1 "$runs"); do
    delay_ms=$((RANDOM % 301))
    "$helper" "${args[@]}" >>"$work/helper.log" 2>&1 &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    faults=$(check_files)
    if [ -n "$faults" ]; then
        failed=$((failed + 1))
        echo "run $run, killed after $delay_ms ms: $faults"
    else
        passed=$((passed + 1))
    fi
    [ -n "$(leftovers)" ] && seen_leftovers=$((seen_leftovers + 1))
done
echo "kill loop: $runs runs; temporary files present after $seen_leftovers of them"

# A last run that completes its writes clears what the interrupted ones left.
# A temporary under a minute old may be a save still running and is kept, so
# they are aged first, as a later start would find them.
find "$crash_dir" -name '.ql-save-*' -type f -exec touch -d '2 minutes ago' {} +
run_to_completion
remaining=$(leftovers)
if [ -n "$remaining" ]; then
    failed=$((failed + 1))
    echo "temporary files left after a completed run:"
    echo "$remaining" | sed "s|$work/||"
else
    passed=$((passed + 1))
fi
faults=$(check_files)
if [ -n "$faults" ]; then
    failed=$((failed + 1))
    echo "after the completed run: $faults"
fi
echo "${passed} passed, ${failed} failed"
[ "$failed" = 0 ]
