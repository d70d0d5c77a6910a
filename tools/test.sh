#!/usr/bin/env bash
# Checks that the library graph has no cycle and every include follows the
# layer order (tools/lib_graph.sh), that the product code is formatted
# (tools/format_check.sh), and that no function of the product code is over
# 150 lines outside the allow-list (tools/long_functions.py); builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test; builds the default configuration's program, tools and
# benchmarks (not run); then builds the fuzz targets with clang's libFuzzer and
# runs each for a bounded time. Warnings in the project's own code are errors.
# The asan and fuzz test presets set ASAN_OPTIONS=intercept_tls_get_addr=0: the
# sanitizer runtimes of g++ 12 and clang 14 can mistake a dynamic TLS block of a
# dlopen'ed library (the GL driver) for an old glibc header, and the leak check
# at exit then dies in its tracer ("Tracer caught signal 11") without a leak.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
cmake --preset asan -DGK_WERROR=ON
tools/lib_graph.sh build-asan
tools/format_check.sh
python3 tools/long_functions.py --limit 150
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset default -DGK_WERROR=ON
cmake --build --preset bench -j "$jobs"

cmake --preset fuzz -DGK_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
