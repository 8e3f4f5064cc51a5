#!/usr/bin/env bash
# Installs what is missing, builds the client (Release, build/) and runs it.
# Without a display it starts Xvfb and a tray host and saves a screenshot.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
source scripts/deps.sh

ensure_packages "${HALCYONIX_BUILD_PACKAGES[@]}" "${HALCYONIX_RUNTIME_PACKAGES[@]}"
ensure_tunnel_interface halcyonix0

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALCYONIX_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

service_listening() { ss -Hltn 'sport = :6457' 2>/dev/null | grep -q .; }
if [ "$(id -u)" -eq 0 ] && ! service_listening; then
  echo "Starting the companion service build/bin/vpn-service (log: build/vpn-service.log)"
  build/bin/vpn-service --log-file "$PWD/build/vpn-service.log" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do service_listening && break; sleep 0.1; done
elif ! service_listening; then
  echo "Note: vpn-service is not running; start build/bin/vpn-service as root to connect."
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$PWD/build/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
  echo "No DISPLAY: starting Xvfb on :$display with the trayer tray host (headless run)"
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  build/bin/halcyonix "$@" &
  client=$!
  pids+=("$client")
  sleep 5
  if build/tools/halcyonix-screenshot build/screenshot.png; then
    echo "Screenshot of the headless screen: $PWD/build/screenshot.png"
  fi
  status=0
  wait "$client" || status=$?
  exit "$status"
fi

build/bin/halcyonix "$@"
