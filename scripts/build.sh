#!/usr/bin/env bash
# Configures and builds the helper, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${QL_BUILD_DIR:-build}
build_type=${QL_BUILD_TYPE:-Release}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
