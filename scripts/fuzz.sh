#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a given time.
#   scripts/fuzz.sh [seconds-per-target] [target...]   default 300 s, every in-memory target
#   scripts/fuzz.sh --ci                               replays fuzz/corpus, then 10 s per target,
#                                                      the disk targets included
# Targets: redaction frames crash_folder users runtime_state upload_replies json_text, and
# crash_folder_disk users_disk runtime_state_disk (the same properties through
# real files, slower; they share the seeds of their in-memory form).
# Each target runs in QL_FUZZ_WORKERS processes at once (default one per
# processor it may use; 1 in CI) sharing one corpus; the executions of all are summed.
# Sanitizers (QL_FUZZ_SANITIZE overrides both forms):
#   long runs fuzz with UndefinedBehaviorSanitizer only (build-fuzz-undefined),
#   three to four times the executions of AddressSanitizer, then replay every
#   input the run kept with AddressSanitizer + UndefinedBehaviorSanitizer;
#   CI fuzzes with AddressSanitizer + UndefinedBehaviorSanitizer throughout.
# The AddressSanitizer build is build-asan, shared with scripts/sanitizers.sh asan.
# Inputs found along the way go to <build>/fuzz-corpus/<target>; the seeds in
# fuzz/corpus stay as checked in. An input that breaks a property is saved as
# <build>/fuzz-findings/<target>-crash-<hash>; replay it with
#   <build>/fuzz/fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all_targets=(redaction frames crash_folder users runtime_state upload_replies json_text)
disk_targets=(crash_folder_disk users_disk runtime_state_disk)
ci=0
seconds=300
if [ "${1:-}" = "--ci" ]; then
    ci=1
    seconds=${QL_FUZZ_CI_SECONDS:-10}
    shift
elif [ -n "${1:-}" ]; then
    seconds=$1
    shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${all_targets[@]}")
    [ $ci = 1 ] && targets+=("${disk_targets[@]}")
fi
workers=${QL_FUZZ_WORKERS:-$(nproc)}
[ $ci = 1 ] && workers=1

# The longest input a target is given. Redaction and the crash folder cost
# time in proportion to their input and reach no further code beyond 2 KiB
# (runs allowed 8 KiB covered the same edges and lost 40-65 % of their
# executions); the tokens they look for are at most a few hundred bytes.
max_len_of() {
    case ${1%_disk} in
        redaction | crash_folder) echo 2048 ;;
        *) echo 8192 ;;
    esac
}

if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi

asan=address,undefined
if [ $ci = 1 ]; then
    sanitize=${QL_FUZZ_SANITIZE:-$asan}
else
    sanitize=${QL_FUZZ_SANITIZE:-undefined}
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Builds the fuzzers with the given sanitizers and prints their build folder.
build_fuzzers() {
    local dir
    # A folder of its own is built with -O2: in A/B runs on the same two
    # processors, 10-25 % more executions than -O1 for crash_folder and up
    # to 12 % for users and frames (the sanitizer checks stay). build-asan
    # keeps the -O1 that scripts/sanitizers.sh builds it with.
    local optimize=-O2
    if [ "$1" = $asan ]; then
        dir=${QL_FUZZ_BUILD_DIR:-build-asan}
        optimize=-O1
    else
        dir=${QL_FUZZ_BUILD_DIR:-build-fuzz-${1//,/-}}
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=$optimize -g1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "${launcher[@]}" -DQL_SANITIZE="$1" -DQL_BUILD_FUZZERS=ON -DQL_BUILD_BENCH=OFF >/dev/null \
        || return 1
    # A command substitution does not stop at the first failure by itself.
    cmake --build "$dir" --parallel "$(nproc)" --target ql_fuzzers >&2 || return 1
    (cd "$dir" && pwd)
}
build_abs=$(build_fuzzers "$sanitize")
# Without AddressSanitizer in the run, what it kept is replayed with it after.
replay_abs=
[[ ",$sanitize," == *,address,* ]] || [ -n "${QL_FUZZ_BUILD_DIR:-}" ] || replay_abs=$(build_fuzzers $asan)

supp="$root/tests/sanitizers"
# A small quarantine: the default 256 MiB makes every execution fault in
# fresh pages and costs most of the run time; a freed block is still caught
# when it is used again within the same input.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:malloc_context_size=5:quarantine_size_mb=16"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"

findings="$build_abs/fuzz-findings"
mkdir -p "$findings"
passed=0
failed=0
for target in "${targets[@]}"; do
    fuzzer="$build_abs/fuzz/fuzz_$target"
    seeds="$root/fuzz/corpus/${target%_disk}"
    if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
        echo "unknown target: $target" >&2
        failed=$((failed + 1))
        continue
    fi
    log="$build_abs/fuzz-$target.log"
    : >"$log"
    ok=1
    if [ $ci = 1 ]; then
        # Every checked-in input still holds every property.
        "$fuzzer" -runs=0 "$seeds" >"$log" 2>&1 || ok=0
    fi
    corpus="$build_abs/fuzz-corpus/$target"
    mkdir -p "$corpus"
    runs=0
    if [ $ok = 1 ]; then
        # CI fuzzes from a fixed seed (QL_FUZZ_SEED) so that its verdict is
        # reproducible; the long form draws a new one for each worker.
        pids=()
        for worker in $(seq "$workers"); do
            seed_arg=()
            [ $ci = 1 ] && seed_arg=(-seed="${QL_FUZZ_SEED:-1}")
            (cd "$build_abs" && exec "$fuzzer" "${seed_arg[@]}" -max_total_time="$seconds" -timeout=10 \
                -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" -print_final_stats=1 \
                -artifact_prefix="$findings/$target-" "$corpus" "$seeds") >"$log.$worker" 2>&1 &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do
            wait "$pid" || ok=0
        done
        for worker in $(seq "$workers"); do
            n=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log.$worker" | tail -1)
            runs=$((runs + ${n:-0}))
            cat "$log.$worker" >>"$log"
            rm -f "$log.$worker"
        done
    fi
    if [ $ok = 1 ] && [ -n "$replay_abs" ]; then
        (cd "$build_abs" && exec "$replay_abs/fuzz/fuzz_$target" -runs=0 \
            -artifact_prefix="$findings/$target-asan-" "$corpus") >>"$log" 2>&1 || ok=0
    fi
    rate=$((runs / (seconds > 0 ? seconds : 1)))
    if [ $ok = 1 ]; then
        passed=$((passed + 1))
        echo "fuzz_$target: ${runs} executions (${rate}/s, ${workers} workers, ${sanitize}) in ${seconds} s, no finding"
    else
        failed=$((failed + 1))
        echo "fuzz_$target: FAILED after ${runs} executions; log $log"
        grep -E 'Property failed|ERROR: |runtime error|SUMMARY' -A2 "$log" | head -20 || true
    fi
done
echo "${passed} passed, ${failed} failed"
[ "$failed" = 0 ]
