#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-test/) and runs every test.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
source scripts/deps.sh

ensure_packages "${HALCYONIX_BUILD_PACKAGES[@]}" "${HALCYONIX_RUNTIME_PACKAGES[@]}" \
  "${HALCYONIX_TEST_PACKAGES[@]}"
ensure_tunnel_interface halcyonix0

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DHALCYONIX_SANITIZE=ON \
  -DHALCYONIX_BUILD_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure "$@"
