#!/usr/bin/env bash
# Runs the protocol tests against the Windows executable under Wine, as a manager on Windows would
# drive it. Needs the Linux test build (build/) and the cross build (build-win/):
#   tools/wine_protocol_tests.sh [gtest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
exe=build-win/pbrain-quillmoor64.exe
tests=build/quillmoor_protocol_tests
[ -x "$tests" ] || { echo "build the tests first (cmake --build build)"; exit 1; }
[ -f "$exe" ] || { echo "cross-compile $exe first (see README)"; exit 1; }
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build-win/wineprefix}"
wineboot --init >/dev/null 2>&1 || true  # the first start creates the prefix
# One Wine server for the whole run: otherwise it shuts down after each engine exits and an engine
# started in that moment loses its connection ("recvmsg: Connection reset by peer"). The server that
# wineboot started is not persistent and "-p" cannot change a running one, so wait for it to go first.
timeout 120 wineserver -w || wineserver -k || true  # a persistent one left by a killed run
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
QUILLMOOR_ENGINE="wine $PWD/$exe" QUILLMOOR_ENGINE_EOL=crlf "$tests" "$@"
