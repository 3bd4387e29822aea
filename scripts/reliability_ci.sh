#!/usr/bin/env bash
# The short forms of the reliability checks, for continuous integration:
#   1. the test suite built with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan),
#      without the window and dialog tests, which drive Qt's (uninstrumented) widgets
#      and are the costliest to build: a 2-core CI stays within its budget;
#   2. every fuzz target replays its checked-in corpus, then fuzzes for 10 s;
#   3. 50 runs of the SIGKILL loop on the helper of the normal build (build/).
# Run after scripts/build.sh. The long forms are in the README. Ends with a
# line "N passed, N failed", or, with QL_STEP_COUNTS_FILE set, writes the two
# numbers to that file for the caller to count.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
step() {
    local name=$1
    shift
    local start=$SECONDS
    echo "== $name"
    if "$@"; then
        passed=$((passed + 1))
        echo "== $name: passed in $((SECONDS - start)) s"
    else
        failed=$((failed + 1))
        echo "== $name: FAILED in $((SECONDS - start)) s"
    fi
}

step "sanitized suite" env QL_SANITIZER_WIDGET_TESTS=OFF bash scripts/sanitizers.sh asan
if command -v clang++ >/dev/null; then
    step "fuzz corpus replay and short runs" bash scripts/fuzz.sh --ci
else
    echo "== fuzzing skipped: clang++ is missing (scripts/setup.sh installs it)"
    failed=$((failed + 1))
fi
step "kill loop" bash scripts/kill_loop.sh "${QL_KILL_LOOP_RUNS:-50}"

# Run by scripts/test.sh, which closes with one line for all its steps.
if [ -n "${QL_STEP_COUNTS_FILE:-}" ]; then
    echo "$passed $failed" > "$QL_STEP_COUNTS_FILE"
    echo "== reliability steps: ${passed} of $((passed + failed)) passed"
else
    echo "${passed} passed, ${failed} failed"
fi
[ "$failed" = 0 ]
