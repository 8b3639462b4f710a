#!/usr/bin/env bash
# Runs the protocol tests against a Windows executable under Wine, as a manager on Windows would
# drive it. Needs the Linux test build (build/) and the cross build of the executable:
#   tools/wine_protocol_tests.sh [--exe PATH] [gtest arguments...]
# PATH defaults to $QUILLMOOR_WINE_EXE, else build-win/pbrain-quillmoor64.exe. It must not hold
# spaces: the tests split the engine command on them.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${QUILLMOOR_WINE_EXE:-build-win/pbrain-quillmoor64.exe}
if [ "${1:-}" = "--exe" ]; then
    [ $# -ge 2 ] || { echo "--exe needs a path"; exit 2; }
    exe=$2
    shift 2
fi
tests=build/quillmoor_protocol_tests
[ -x "$tests" ] || { echo "build the tests first (cmake --build build)"; exit 1; }
[ -f "$exe" ] || { echo "cross-compile $exe first (see README)"; exit 1; }
exe=$(realpath "$exe")
command -v wine >/dev/null 2>&1 || { echo "wine not found (tools/setup.sh installs it)"; exit 1; }
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build-win/wineprefix}"
mkdir -p "$(dirname "$WINEPREFIX")"
wineboot --init >/dev/null 2>&1 || true  # the first start creates the prefix
# One Wine server for the whole run: otherwise it shuts down after each engine exits and an engine
# started in that moment loses its connection ("recvmsg: Connection reset by peer"). The server that
# wineboot started is not persistent and "-p" cannot change a running one, so wait for it to go first.
timeout 120 wineserver -w || wineserver -k || true  # a persistent one left by a killed run
wineserver -p
echo "== protocol tests under Wine: $exe"
export QUILLMOOR_ENGINE="wine $exe" QUILLMOOR_ENGINE_EOL=crlf
log=$(mktemp)
trap 'rm -f "$log"; wineserver -k 2>/dev/null || true' EXIT
# Into a file, not a pipe: the Wine services that the engines start keep their output open.
status=0
"$tests" "$@" >"$log" 2>&1 || status=$?
cat "$log"
[ "$status" -eq 0 ] && exit 0
# Now and then Wine fails to start a process at all: the engine then writes nothing and its output
# ends at once. The tests that failed run once more; a fault of the engine fails again.
failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | grep -v '^[0-9]*$' | sort -u | paste -sd: -)
[ -n "$failed" ] || exit 1
echo "== running the failed tests again: $failed"
"$tests" --gtest_filter="$failed"
echo "Passed on the second run under Wine: $failed"
