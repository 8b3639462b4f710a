#!/usr/bin/env bash
# Runs a short manager session (three move requests with searches, threat search included) under
# valgrind memcheck; fails on any memory error or leak.
#   tools/valgrind_session.sh [engine]       (default build/pbrain-quillmoor)
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-build/pbrain-quillmoor}
# Each request waits for its move line before the next is sent, as a manager does.
{
    printf 'START 15\nINFO max_node 3000\nINFO timeout_turn 100000\nBEGIN\n'
    for turn in 8,8 9,6; do sleep 25; printf 'TURN %s\n' "$turn"; done
    sleep 25
    printf 'END\n'
} | valgrind --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$engine" | grep -v '^MESSAGE'
