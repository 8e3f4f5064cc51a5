# Sourced by run.sh and test.sh: Debian packages the project needs, installed when missing.

HALCYONIX_BUILD_PACKAGES=(
  cmake g++ make git pkg-config
  qtbase5-dev qtdeclarative5-dev libqt5websockets5-dev qtquickcontrols2-5-dev libqt5svg5-dev
  qttools5-dev qttools5-dev-tools libssl-dev
)
HALCYONIX_RUNTIME_PACKAGES=(
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtgraphicaleffects
  qml-module-qtqml-models2
  xvfb xauth trayer
  openvpn stunnel4 wireguard-go wireguard-tools iproute2 nftables procps openssl
)
HALCYONIX_TEST_PACKAGES=(
  nginx-light dnsmasq-base
)

# ensure_packages NAME...: installs the packages that are not installed yet.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
    apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# The persistent TUN interface that stands for the tunnel adapter an installer would add.
ensure_tunnel_interface() {
  local name=$1
  [ "$(id -u)" -eq 0 ] || return 0
  [ -e "/sys/class/net/$name" ] && return 0
  ip tuntap add dev "$name" mode tun 2>/dev/null \
    || echo "Note: could not create the TUN interface $name" >&2
}
