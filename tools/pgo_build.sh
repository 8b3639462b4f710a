#!/usr/bin/env bash
# Profile-guided build: an instrumented build runs the search benchmark to record where the
# time goes, then the same build directory is rebuilt from that profile.
#   tools/pgo_build.sh [build dir, default build-pgo] [extra cmake arguments...]
# The engine is then <build dir>/pbrain-quillmoor. The plain build (cmake -S . -B build) is
# unaffected.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-pgo}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
case "$dir" in /*) profile="$dir-profile" ;; *) profile="$PWD/$dir-profile" ;; esac
rm -rf "$profile"

# Both stages use one build directory: the profile files are named after the object files.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQUILLMOOR_PGO=GENERATE \
    -DQUILLMOOR_PGO_DIR="$profile" "$@" >/dev/null
cmake --build "$dir" -j "$jobs" --target quillmoor-bench
"$dir/quillmoor-bench" >/dev/null

cmake -S . -B "$dir" -DQUILLMOOR_PGO=USE >/dev/null
cmake --build "$dir" -j "$jobs"
echo "Profile-guided build ready: $dir/pbrain-quillmoor"
