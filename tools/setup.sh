#!/usr/bin/env bash
# Installs the build and test dependencies that a fresh Debian machine lacks; does nothing when
# they are all there.
set -euo pipefail
need=()
for pkg in cmake g++ make libgtest-dev libbenchmark-dev clang-format git g++-mingw-w64-x86-64-posix; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
