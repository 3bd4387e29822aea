#!/usr/bin/env bash
# Measures the helper against the tools a user could use instead, on fixture
# data built from fixed seeds, and prints each row as a ratio with its goal.
#   bench/run.sh [block...]      every block of bench/blocks/, or only those named
# Helper and baseline runs alternate; each figure is the median of
# QL_BENCH_REPS runs (default 3; the start rows take QL_BENCH_START_REPS,
# default 11), shown with the spread (min-max) of its runs and the load
# average while the block ran. Needs a Release build (made here in
# build-bench, or QL_BENCH_BUILD_DIR), zip, sed, grep, openssl, curl,
# /usr/bin/time, taskset and Xvfb. The fixture data (about 1 GiB) lives in a
# temporary folder removed at the end.
#
# Adding a measure: a file bench/blocks/<NN>-<name>.sh, sourced in the order
# of its number, that measures with the helpers below and calls `row` for
# each line of the table. Blocks share the fixtures, the loopback crash
# service ($service_url, $secret) and the private X server ($DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."
bench_root=$PWD/bench

reps=${QL_BENCH_REPS:-3}
start_reps=${QL_BENCH_START_REPS:-11}
build_dir=$(realpath -m "${QL_BENCH_BUILD_DIR:-build-bench}")
# The start rows run pinned to these processors, helper and baseline alike.
cpus=$(nproc)
bench_cpus=${QL_BENCH_CPUS:-$((cpus > 2 ? cpus - 2 : 0))-$((cpus - 1))}

selected=("$@")
blocks=()
for file in "$bench_root"/blocks/*.sh; do
    name=$(basename "$file" .sh)
    name=${name#*-}
    if [ ${#selected[@]} -eq 0 ] || printf '%s\n' "${selected[@]}" | grep -qx "$name"; then
        blocks+=("$file")
    fi
done
[ ${#blocks[@]} -gt 0 ] || { echo "no such block: ${selected[*]}" >&2; exit 2; }

launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
echo "Building the Release bench targets in $build_dir..."
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON "${launcher[@]}" > /dev/null
cmake --build "$build_dir" --target bench_fixtures bench_helper bench_bare_window bench_xstart \
    QuorlaneCrashHelper ql_reference_crash_service_run > /dev/null
helper="$build_dir/bench/bench_helper"
service="$build_dir/tests/upload/reference_service/ql_reference_crash_service_run"

work=$(mktemp -d "${TMPDIR:-/tmp}/ql-bench-XXXXXX")
service_pid="" xvfb_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2> /dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Own HOME, settings and crash root: nothing of the user's is read or written.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/Tolvark" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QL_CRASH_ROOT="$work/crashes" QT_QPA_PLATFORM=offscreen LC_ALL=C
mkdir -p "$QL_CRASH_ROOT"

echo "Building the fixture data in $work..."
"$build_dir/bench/bench_fixtures" "$work"

secret=$(head -c 48 /dev/urandom | base64 | tr -d '\n')
QL_REFERENCE_SERVICE_SECRET="$secret" "$service" > "$work/service.txt" 2>&1 &
service_pid=$!
for _ in $(seq 1 50); do
    grep -q serviceUrl "$work/service.txt" 2> /dev/null && break
    sleep 0.1
done
service_url=$(sed -n 's/^crashReporter\/serviceUrl = //p' "$work/service.txt")
printf '[crashReporter]\nserviceUrl=%s\nappSecret=%s\n' "$service_url" "$secret" \
    > "$XDG_CONFIG_HOME/Tolvark/Quorlane.conf"

# A private X server on a free display, on the start rows' processors.
taskset -c "$bench_cpus" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3> "$work/display.txt" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display.txt" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display.txt")"

# The three text rules of the redaction, for sed (POSIX classes in C locale
# match what the helper's \s and \b match), and the words they start from,
# for the keyword scan: the least any redaction must do is find them.
sed_rules=(
    -e 's#(authorization[[:space:]]*[:=][[:space:]]*)(bearer[[:space:]]+)?[A-Za-z0-9._~+/=-]+#\1[redacted]#gI'
    -e 's#\bbearer[[:space:]]+[A-Za-z0-9._~+/=-]+#Bearer [redacted]#gI'
    -e 's#\b(token|password|pwd|passwordhash|secret|salt)[[:space:]]*[:=][[:space:]]*([^[:space:],;]+)#\1=[redacted]#gI'
)
scan_words=(-e authorization -e bearer -e token -e password -e pwd -e secret -e salt)

# A fresh copy of a pristine crash folder (not measured).
fresh() {
    rm -rf "${QL_CRASH_ROOT:?}/$1"
    cp -r "$work/pristine/$1" "$QL_CRASH_ROOT/$1"
}
# Wall time of a command in seconds; its output is dropped.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
holds() { if awk "BEGIN { exit !($1) }"; then echo 1; else echo 0; fi; }
load1() { cut -d' ' -f1 /proc/loadavg; }
# "median min max" of the numbers given.
stats() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
median() { stats "$@" | cut -d' ' -f1; }
maximum() { stats "$@" | cut -d' ' -f3; }

# Each block starts with `block`, which notes the load; its rows show it.
block_load=""
block() { block_load=$(load1); echo "  $1..."; }
rows="$work/rows.txt" notes="$work/notes.txt"
: > "$rows"
: > "$notes"
# A line under the table.
note() { echo "  $*" >> "$notes"; }
# row <work> <unit> <kind> <goal> "<helper samples>" ["<baseline samples>"]
# kind: le / ge (median ratio helper/baseline at most / at least the goal),
# plus (median difference helper - baseline at most the goal, in the unit),
# max (largest helper sample at most the goal; no baseline).
row() {
    local title=$1 unit=$2 kind=$3 goal=$4 h b hm hmin hmax bm bmin bmax value met shown
    read -r -a h <<< "$5"
    read -r -a b <<< "${6:-}"
    if [ ${#h[@]} -eq 0 ]; then
        printf '%-50s %24s %24s %9s  %-10s %-6s load %s-%s\n' "$title" "no result" "" "-" "$goal" MISSED \
            "$block_load" "$(load1)" >> "$rows"
        return
    fi
    read -r hm hmin hmax <<< "$(stats "${h[@]}")"
    shown="$hm $unit ($hmin-$hmax)"
    local base="-"
    if [ ${#b[@]} -gt 0 ]; then
        read -r bm bmin bmax <<< "$(stats "${b[@]}")"
        base="$bm $unit ($bmin-$bmax)"
    fi
    case $kind in
        le) value=$(calc "$hm / $bm") met=$(holds "$value <= $goal") value="${value}x" goal="<= ${goal}x" ;;
        ge) value=$(calc "$hm / $bm") met=$(holds "$value >= $goal") value="${value}x" goal=">= ${goal}x" ;;
        plus) value=$(calc "$hm - $bm") met=$(holds "$value <= $goal") value="+$value" goal="<= +$goal $unit" ;;
        max) shown="$hmax $unit (max; $hmin-$hmax)" value="-" met=$(holds "$hmax <= $goal") goal="<= $goal $unit" ;;
    esac
    printf '%-50s %24s %24s %9s  %-10s %-6s load %s-%s\n' "$title" "$shown" "$base" "$value" "$goal" \
        "$([ "$met" = 1 ] && echo ok || echo MISSED)" "$block_load" "$(load1)" >> "$rows"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Measuring ($reps runs each, alternated)..."
for file in "${blocks[@]}"; do
    # shellcheck source=/dev/null
    source "$file"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Load average before: $load_before, after: $load_after ($cpus processors)"
printf '%-50s %24s %24s %9s  %-10s %-6s %s\n' "Work" "Helper (min-max)" "Baseline (min-max)" "Ratio" \
    "Goal" "" "Load"
cat "$rows"
cat "$notes"
