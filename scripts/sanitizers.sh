#!/usr/bin/env bash
# Builds the test suite with sanitizers in its own build folder and runs it.
#   scripts/sanitizers.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, whole suite
#                                (build-asan; with clang the fuzz targets are built there too)
#   scripts/sanitizers.sh tsan   ThreadSanitizer, the tests that run work on other threads
#                                (build-tsan)
# Any report fails the run. Reports that come from the uninstrumented Qt and
# system libraries are suppressed, each with its reason, in tests/sanitizers/.
# QL_SANITIZER_JOBS sets the parallelism (default: all cores);
# QL_SANITIZER_WIDGET_TESTS=OFF leaves out the window and dialog tests (tests/app).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-asan}
jobs=${QL_SANITIZER_JOBS:-$(nproc)}

# The tests that run the code under test on several threads at once:
# redaction and frame statics. With Debian's uninstrumented Qt, ThreadSanitizer
# cannot see a hand-over through Qt's event queue or thread pool (the log
# writer, the export job, the send), and clang 14's runtime fails an internal
# check in a child forked from a threaded process (archiver, curl); those
# tests need an instrumented Qt.
tsan_tests='^tst_(redaction_properties|frames)$'

compilers=()
if command -v clang++ >/dev/null; then
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

case "$mode" in
    asan)
        build_dir=${QL_ASAN_BUILD_DIR:-build-asan}
        sanitize=address,undefined
        fuzzers=OFF
        [ ${#compilers[@]} -gt 0 ] && fuzzers=ON
        ;;
    tsan)
        build_dir=${QL_TSAN_BUILD_DIR:-build-tsan}
        sanitize=thread
        fuzzers=OFF
        ;;
    *)
        echo "usage: $0 [asan|tsan]" >&2
        exit 2
        ;;
esac

# -O1 keeps the build short and the reports readable.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" "${compilers[@]}" "${launcher[@]}" \
    -DQL_SANITIZE="$sanitize" -DQL_BUILD_FUZZERS="$fuzzers" \
    -DQL_BUILD_TESTS=ON -DQL_BUILD_BENCH=OFF \
    -DQL_BUILD_WIDGET_TESTS="${QL_SANITIZER_WIDGET_TESTS:-ON}" >/dev/null

supp="$root/tests/sanitizers"
export ASAN_OPTIONS="suppressions=$supp/asan.supp:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

if [ "$mode" = tsan ]; then
    # Only what the chosen tests need.
    targets=$(sed -E 's/[$^()]//g; s/tst_//; s/\|/ /g' <<<"$tsan_tests")
    build_targets=(ql_test_tool QuorlaneCrashHelper)
    for name in $targets; do build_targets+=("tst_$name"); done
    # Unknown names (a test not built on this platform) are skipped by ninja's -k.
    cmake --build "$build_dir" --parallel "$jobs" --target "${build_targets[@]}"
    ctest_filter=(-R "$tsan_tests")
else
    cmake --build "$build_dir" --parallel "$jobs"
    ctest_filter=()
fi

cd "$build_dir"
set +e
ctest --output-on-failure --parallel "$jobs" --timeout 600 "${ctest_filter[@]}" | tee ctest.log
status=${PIPESTATUS[0]}
set -e
total=$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' ctest.log | tail -1)
failed=$(sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' ctest.log | tail -1)
passed=$(( ${total:-0} - ${failed:-0} ))
[ -n "$total" ] || failed=1
echo "${passed} passed, ${failed:-0} failed"
exit "$status"
