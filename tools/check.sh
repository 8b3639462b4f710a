#!/usr/bin/env bash
# Builds the engine and runs every test: a Release build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, then the Windows x64
# executable (with its protocol tests under Wine when Wine is installed), then the format check.
#   tools/check.sh            everything
#   tools/check.sh --fast     the Release build only
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {  # build dir, extra cmake arguments...
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure
}

run_suite build -DCMAKE_BUILD_TYPE=Release -DQUILLMOOR_WERROR=ON
[ "${1:-}" = "--fast" ] && exit 0

# Sanitizer builds skip the micro-benchmarks; tests then see sanitizer reports as failures.
# Warnings are enforced by the Release build: under the sanitizers GCC 12 reports false
# maybe-uninitialized warnings inside <regex>.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BENCHMARKS=OFF \
    -DQUILLMOOR_SANITIZE=address,undefined
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BENCHMARKS=OFF \
    -DQUILLMOOR_SANITIZE=thread

echo "== windows"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUILLMOOR_TESTS=OFF \
    -DQUILLMOOR_BENCHMARKS=OFF -DQUILLMOOR_WERROR=ON >/dev/null
cmake --build build-win -j "$jobs" --target pbrain-quillmoor
ls -l build-win/pbrain-quillmoor64.exe
if command -v wine >/dev/null 2>&1; then tools/wine_protocol_tests.sh; fi

echo "== format"
tools/format.sh --check
echo "All checks passed."
