#!/usr/bin/env bash
# Installs the build and test dependencies that a fresh Debian machine lacks; does nothing when
# they are all there.
set -euo pipefail
# wine64 is the 64-bit Wine that runs the protocol tests against the Windows executables; it
# brings only the loader under /usr/lib/wine, and the wine package adds the wine, wineboot and
# wineserver commands (recommended by wine64, listed so that they come even without recommends).
# chromium, chromium-driver and python3-selenium run the board's page tests in a headless browser.
# python3-torch, python3-numpy and python3-matplotlib train the plus mode's network
# (tools/train_network.py) and run its pipeline test.
# python3-distributed runs matches and self-play on a Dask cluster (tools/cluster.py) and its test.
need=()
for pkg in cmake g++ make libgtest-dev libbenchmark-dev clang-format git g++-mingw-w64-x86-64-posix \
    wine64 wine chromium chromium-driver python3-selenium python3-torch python3-numpy \
    python3-matplotlib python3-distributed; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
# Another apt-get holding the package lock is waited for rather than failed on.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    "${need[@]}"
