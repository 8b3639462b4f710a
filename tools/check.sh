#!/usr/bin/env bash
# Builds the engine and runs every test: a Release build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, then the two Windows
# x64 executables (with the protocol tests under Wine against each), then the format check.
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

# The two tournament executables: baseline x86-64, and AVX2 (x86-64-v3) for newer machines.
# Each must stay under the tournaments' 8 MB limit and pass the protocol tests under Wine, which
# CI installs (tools/setup.sh); elsewhere a machine without Wine skips those tests.
# The plus builds (pbrain-quillmoor-plus64*.exe, started in plus mode) are checked the same way;
# under Wine only the plus tests run against them.
win_build() {  # build dir, executable name, extra cmake arguments...
    local dir=$1 name=$2
    shift 2
    echo "== $dir"
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUILLMOOR_TESTS=OFF \
        -DQUILLMOOR_BENCHMARKS=OFF -DQUILLMOOR_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" --target pbrain-quillmoor pbrain-quillmoor-plus
    local size exe
    for exe in "$dir/$name" "$dir/${name/pbrain-quillmoor/pbrain-quillmoor-plus}"; do
        size=$(stat -c %s "$exe")
        echo "$exe: $size bytes"
        [ "$size" -le 8000000 ] || { echo "$exe is over 8 MB"; exit 1; }
    done
}
win_build build-win pbrain-quillmoor64.exe
win_build build-win-avx2 pbrain-quillmoor64-avx2.exe -DQUILLMOOR_ARCH=x86-64-v3
if command -v wine >/dev/null 2>&1; then
    for exe in build-win/pbrain-quillmoor64.exe build-win-avx2/pbrain-quillmoor64-avx2.exe; do
        start=$SECONDS
        tools/wine_protocol_tests.sh --exe "$exe"
        echo "Wine protocol tests of $exe took $((SECONDS - start)) s"
    done
    for exe in build-win/pbrain-quillmoor-plus64.exe build-win-avx2/pbrain-quillmoor-plus64-avx2.exe; do
        QUILLMOOR_PLUS_ENGINE="wine $(realpath "$exe")" \
            tools/wine_protocol_tests.sh --exe "$exe" --gtest_filter='*Plus*'
    done
elif [ -n "${CI:-}" ]; then
    echo "wine not found: CI runs the protocol tests against the .exe files (tools/setup.sh)"
    exit 1
else
    echo "wine not found: protocol tests of the .exe files skipped (tools/setup.sh installs it)"
fi

echo "== format"
tools/format.sh --check
echo "All checks passed."
