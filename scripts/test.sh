#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite, then the
# Windows forms under Wine and the short forms of the reliability checks
# (sanitizer build of the suite, fuzz corpus replay and short fuzz runs,
# SIGKILL loop). Ends with one line "N passed, N failed" that counts every
# step: the suite, the Windows run and each reliability step. The exit status
# is non-zero when any step failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Benchmarks are measured by bench/run.sh in a build of their own.
QL_BUILD_BENCH=OFF bash scripts/build.sh

# Qt and Wine put runtime folders under TMPDIR when nothing says where: give
# them one of our own, removed at the end, and take away the wine server's
# folder when this run made it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ql-test-XXXXXX")
wine_server_dir="/tmp/.wine-$(id -u)"
wine_server_dir_existed=false
[ -e "$wine_server_dir" ] && wine_server_dir_existed=true
cleanup() {
    rm -rf "$scratch"
    if ! $wine_server_dir_existed && ! pgrep -u "$(id -u)" -x wineserver >/dev/null 2>&1; then
        rm -rf "$wine_server_dir"
    fi
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

set +e
passed=0
failed=0
count() {
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
count bash -c 'cd "${QL_BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300'
count bash tests/windows/run.sh
# The reliability script counts its own steps and hands them over here.
QL_STEP_COUNTS_FILE="$scratch/reliability_counts" bash scripts/reliability_ci.sh
if read -r reliability_passed reliability_failed < "$scratch/reliability_counts" 2>/dev/null; then
    passed=$((passed + reliability_passed))
    failed=$((failed + reliability_failed))
else
    failed=$((failed + 1))
fi

echo "${passed} passed, ${failed} failed"
[ "$failed" = 0 ]
