#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite, then the
# Windows forms under Wine and the short forms of the reliability checks
# (sanitizer build of the suite, fuzz corpus replay and short fuzz runs,
# SIGKILL loop). Each part ends with its own closing line; the exit status is
# non-zero when any part failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Benchmarks are measured by bench/run.sh in a build of their own.
QL_BUILD_BENCH=OFF bash scripts/build.sh

status=0
(cd "${QL_BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300) \
    || status=1
bash tests/windows/run.sh || status=1
bash scripts/reliability_ci.sh || status=1
exit "$status"
