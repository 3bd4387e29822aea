#!/usr/bin/env bash
# Configures and builds the helper, its tests and benchmarks into build/
# (QL_BUILD_BENCH=OFF leaves the benchmarks out).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${QL_BUILD_DIR:-build}
build_type=${QL_BUILD_TYPE:-Release}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DQL_BUILD_BENCH="${QL_BUILD_BENCH:-ON}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
