#!/usr/bin/env bash
# Local test provider: a "provider" network namespace reachable from a "client" namespace over
# a veth pair, with real servers started in it. Needs root. Nothing touches the host's network:
# the addresses exist only inside the two namespaces, which are named after a per-run prefix.
#
#   provider.sh up PREFIX [OWNER_PID]     namespaces PREFIX-p (provider) and PREFIX-c (client),
#                                         veth, addresses, default route of the client, an
#                                         nftables table in the provider, the client's
#                                         /etc/netns files (hosts, resolv.conf). Runs whose
#                                         owner process is gone are removed first. The run
#                                         belongs to OWNER_PID (default: the caller).
#   provider.sh down PREFIX               ends every process in both namespaces, deletes them,
#                                         their /etc/netns folders and the run's state
#   provider.sh stale                     removes the runs whose owner process is gone
#   provider.sh info PREFIX               KEY=VALUE lines: PROVIDER_NS, CLIENT_NS,
#                                         PROVIDER_ADDRESS, CLIENT_ADDRESS, STATE_DIR
#   provider.sh exec PREFIX provider|client CMD...
#                                         runs CMD in a namespace, in the foreground
#   provider.sh service PREFIX NAME provider|client CMD...
#                                         starts CMD in the background as service NAME
#                                         (output in STATE_DIR/NAME.log)
#   provider.sh stop PREFIX NAME          stops service NAME (TERM, KILL after 5 s)
#   provider.sh log PREFIX NAME           prints the output of service NAME
#   provider.sh wait-tcp PREFIX provider|client PORT [SECONDS]
#                                         waits (default 10 s) for a TCP listener on PORT
#   provider.sh stunnel-server PREFIX NAME PORT CONNECT
#                                         TLS server (stunnel, the PKI's server certificate)
#                                         on PROVIDER_ADDRESS:PORT forwarding plain TCP to
#                                         CONNECT (host:port inside the provider); waits
#                                         until it listens
#   provider.sh openvpn-server PREFIX NAME udp|tcp PORT NET USER PASSWORD
#                                         OpenVPN server (the PKI's server certificate, CA
#                                         and tls-crypt key; compress lz4-v2) on
#                                         PROVIDER_ADDRESS:PORT with the tunnel network
#                                         10.8.NET.0/24 and fd00:8:NET::/64 (NET 1-254),
#                                         pushing the DNS servers 10.8.NET.1 and fd00:8:NET::1;
#                                         accepts only USER with PASSWORD; waits until it is
#                                         ready
#   provider.sh drop PREFIX [PORT...]     TCP to these provider ports is silently dropped
#                                         (replaces the earlier list; no port: none dropped)
#   provider.sh address PREFIX ADDRESS    adds another provider address in 10.213.0.0/24
#   provider.sh host PREFIX NAME ADDRESS  adds "ADDRESS NAME" to the client's /etc/hosts
#
# The PKI comes from HALCYONIX_PKI_DIR (made by scripts/make-dev-pki.sh at configure time).
set -euo pipefail

RUN_ROOT=/run/halcyonix-test
NET_PREFIX=10.213.0
CLIENT_ADDRESS=$NET_PREFIX.1
PROVIDER_ADDRESS=$NET_PREFIX.2
NFT_TABLE=halcyonix_test

die() {
    echo "provider.sh: $*" >&2
    exit 1
}

check_prefix() {
    # The interface names PREFIX-p / PREFIX-c must stay within 15 characters.
    [[ ${1:-} =~ ^[a-z][a-z0-9]{0,11}$ ]] || die "bad prefix '${1:-}' (a-z, 0-9, at most 12)"
}

check_port() {
    [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ] || die "bad port '$1'"
}

check_name() {
    [[ $1 =~ ^[a-zA-Z0-9_-]{1,32}$ ]] || die "bad service name '$1'"
}

namespace_of() { # PREFIX provider|client
    case $2 in
    provider) echo "$1-p" ;;
    client) echo "$1-c" ;;
    *) die "namespace must be 'provider' or 'client', not '$2'" ;;
    esac
}

state_dir() { echo "$RUN_ROOT/$1"; }

require_run() {
    [ -d "$(state_dir "$1")" ] || die "no provider run '$1' (use: up $1)"
}

start_time() { # PID: the process start time, to tell a reused pid from the owner
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    # Field 22 of the line; after the command name it is the 20th.
    awk '{ print $20 }' <<<"$stat"
}

owner_alive() { # PREFIX
    local owner pid start
    owner=$(cat "$(state_dir "$1")/owner" 2>/dev/null) || return 1
    read -r pid start <<<"$owner"
    [ -n "${pid:-}" ] && alive "$pid" && [ "$(start_time "$pid" || true)" = "$start" ]
}

ancestors() { # the pids of this script and its ancestors: never ended by down
    local pid=$$
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        echo "$pid"
        pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    done
}

alive() { # PID: the process exists and is no zombie
    local state
    state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null) && [ -n "$state" ] \
        && [ "$state" != Z ]
}

end_pids() { # PID...: TERM, then KILL after up to 5 s
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local i pid running
    for i in $(seq 50); do
        running=0
        for pid in "$@"; do
            if alive "$pid"; then running=1; fi
        done
        [ $running -eq 0 ] && return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

namespace_exists() { [ -e "/run/netns/$1" ]; }

end_namespace_processes() { # NS
    namespace_exists "$1" || return 0
    local keep pids=() pid
    keep=" $(ancestors | tr '\n' ' ') "
    for pid in $(ip netns pids "$1" 2>/dev/null || true); do
        [[ $keep == *" $pid "* ]] || pids+=("$pid")
    done
    end_pids "${pids[@]}"
}

cmd_down() {
    check_prefix "$1"
    local ns
    for ns in "$1-p" "$1-c"; do
        end_namespace_processes "$ns"
        if namespace_exists "$ns"; then
            ip netns del "$ns" 2>/dev/null || echo "provider.sh: could not delete $ns" >&2
        fi
        rm -rf "/etc/netns/$ns"
    done
    # The veth pair goes with its namespaces; a half-made run may have left it on the host.
    ip link del "$1-p" 2>/dev/null || true
    rm -rf "$(state_dir "$1")"
}

cmd_stale() {
    local dir prefix
    [ -d "$RUN_ROOT" ] || return 0
    for dir in "$RUN_ROOT"/*/; do
        [ -d "$dir" ] || continue
        prefix=$(basename "$dir")
        [[ $prefix =~ ^[a-z][a-z0-9]{0,11}$ ]] || continue
        if ! owner_alive "$prefix"; then
            echo "provider.sh: removing stale run $prefix" >&2
            cmd_down "$prefix"
        fi
    done
}

cmd_up() {
    check_prefix "$1"
    local prefix=$1 owner=${2:-$PPID} start
    [[ $owner =~ ^[0-9]+$ ]] || die "bad owner pid '$owner'"
    start=$(start_time "$owner") || die "owner process $owner does not exist"
    cmd_stale
    [ -d "$(state_dir "$prefix")" ] && die "run '$prefix' exists already"

    local pns=$prefix-p cns=$prefix-c dir
    dir=$(state_dir "$prefix")
    mkdir -p "$dir"
    chmod 700 "$dir"
    echo "$owner $start" >"$dir/owner"
    # From here on a failure removes what was made.
    trap 'cmd_down "$prefix"' ERR

    ip netns add "$pns"
    ip netns add "$cns"
    ip link add "$prefix-p" type veth peer name "$prefix-c"
    ip link set "$prefix-p" netns "$pns"
    ip link set "$prefix-c" netns "$cns"
    ip -n "$pns" link set lo up
    ip -n "$cns" link set lo up
    ip -n "$pns" addr add "$PROVIDER_ADDRESS/24" dev "$prefix-p"
    ip -n "$cns" addr add "$CLIENT_ADDRESS/24" dev "$prefix-c"
    ip -n "$pns" link set "$prefix-p" up
    ip -n "$cns" link set "$prefix-c" up
    ip -n "$cns" route add default via "$PROVIDER_ADDRESS"

    ip netns exec "$pns" nft -f - <<EOF
table inet $NFT_TABLE {
    set dropped {
        type inet_service
    }
    chain input {
        type filter hook input priority filter; policy accept;
        tcp dport @dropped drop
    }
}
EOF

    # ip netns exec binds these over /etc/hosts and /etc/resolv.conf of the client. Nothing
    # answers DNS on the provider until a test starts a server there: look-ups fail at once.
    mkdir -p "/etc/netns/$cns"
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"/etc/netns/$cns/hosts"
    printf 'nameserver %s\n' "$PROVIDER_ADDRESS" >"/etc/netns/$cns/resolv.conf"
    trap - ERR
}

cmd_info() {
    check_prefix "$1"
    require_run "$1"
    echo "PROVIDER_NS=$1-p"
    echo "CLIENT_NS=$1-c"
    echo "PROVIDER_ADDRESS=$PROVIDER_ADDRESS"
    echo "CLIENT_ADDRESS=$CLIENT_ADDRESS"
    echo "STATE_DIR=$(state_dir "$1")"
}

cmd_exec() {
    check_prefix "$1"
    require_run "$1"
    local ns
    ns=$(namespace_of "$1" "$2")
    shift 2
    [ $# -gt 0 ] || die "exec: no command"
    exec ip netns exec "$ns" "$@"
}

service_pid() { # PREFIX NAME: the pid when the service still runs in its namespace
    local dir pid ns
    dir=$(state_dir "$1")
    [ -f "$dir/$2.pid" ] || return 1
    read -r pid ns <"$dir/$2.pid"
    alive "$pid" || return 1
    # A reused pid belongs to some other process: it is not in our namespace.
    [ "$(ip netns identify "$pid" 2>/dev/null)" = "$ns" ] || return 1
    echo "$pid"
}

cmd_service() {
    check_prefix "$1"
    require_run "$1"
    check_name "$2"
    local prefix=$1 name=$2 ns dir pid
    ns=$(namespace_of "$1" "$3")
    shift 3
    [ $# -gt 0 ] || die "service: no command"
    service_pid "$prefix" "$name" >/dev/null && die "service '$name' runs already"
    dir=$(state_dir "$prefix")
    ip netns exec "$ns" "$@" </dev/null >"$dir/$name.log" 2>&1 &
    pid=$!
    echo "$pid $ns" >"$dir/$name.pid"
}

cmd_stop() {
    check_prefix "$1"
    require_run "$1"
    check_name "$2"
    local pid
    if pid=$(service_pid "$1" "$2"); then
        end_pids "$pid"
    fi
    rm -f "$(state_dir "$1")/$2.pid"
}

cmd_log() {
    check_prefix "$1"
    require_run "$1"
    check_name "$2"
    cat "$(state_dir "$1")/$2.log" 2>/dev/null || true
}

cmd_wait_tcp() {
    check_prefix "$1"
    require_run "$1"
    local ns port=$3 seconds=${4:-10} i
    ns=$(namespace_of "$1" "$2")
    check_port "$port"
    [[ $seconds =~ ^[0-9]+$ ]] || die "bad time limit '$seconds'"
    for i in $(seq $((seconds * 10))); do
        if [ -n "$(ip netns exec "$ns" ss -Hltn "sport = :$port")" ]; then
            return 0
        fi
        sleep 0.1
    done
    die "nothing listens on TCP port $port in $ns after $seconds s"
}

cmd_stunnel_server() {
    check_prefix "$1"
    require_run "$1"
    check_name "$2"
    check_port "$3"
    local prefix=$1 name=$2 port=$3 connect=$4 dir pki=${HALCYONIX_PKI_DIR:-}
    [[ $connect =~ ^[A-Za-z0-9.:-]+:[0-9]{1,5}$ ]] || die "bad connect address '$connect'"
    [ -n "$pki" ] && [ -f "$pki/server.crt" ] && [ -f "$pki/server.key" ] \
        || die "HALCYONIX_PKI_DIR does not hold server.crt and server.key"
    dir=$(state_dir "$prefix")
    cat >"$dir/$name.conf" <<EOF
foreground = yes
pid =
[$name]
accept = $PROVIDER_ADDRESS:$port
connect = $connect
cert = $pki/server.crt
key = $pki/server.key
EOF
    cmd_service "$prefix" "$name" provider stunnel4 "$dir/$name.conf"
    if ! (cmd_wait_tcp "$prefix" provider "$port" 10); then
        cmd_log "$prefix" "$name" >&2
        cmd_stop "$prefix" "$name"
        die "stunnel server '$name' did not start"
    fi
}

cmd_openvpn_server() {
    check_prefix "$1"
    require_run "$1"
    check_name "$2"
    check_port "$4"
    local prefix=$1 name=$2 proto=$3 port=$4 net=$5 user=$6 password=$7 dir i
    local pki=${HALCYONIX_PKI_DIR:-}
    case $proto in
    udp | tcp) ;;
    *) die "openvpn-server: protocol must be 'udp' or 'tcp', not '$proto'" ;;
    esac
    [[ $net =~ ^[0-9]{1,3}$ ]] && [ "$net" -ge 1 ] && [ "$net" -le 254 ] \
        || die "openvpn-server: NET must be 1-254"
    [ -n "$pki" ] && [ -f "$pki/server.crt" ] && [ -f "$pki/server.key" ] && [ -f "$pki/ca.crt" ] \
        && [ -f "$pki/tls-crypt.key" ] \
        || die "HALCYONIX_PKI_DIR does not hold server.crt, server.key, ca.crt and tls-crypt.key"
    dir=$(state_dir "$prefix")

    # The test account, compared byte for byte with the file OpenVPN writes (user name and
    # password, one per line): every character of the password is checked as it is.
    (umask 077 && printf '%s\n%s\n' "$user" "$password" >"$dir/$name.account")
    printf '#!/bin/sh\nexec cmp -s "$1" "%s"\n' "$dir/$name.account" >"$dir/$name-verify.sh"
    chmod 700 "$dir/$name-verify.sh"

    cat >"$dir/$name.conf" <<CONF
dev tun
proto $proto
local $PROVIDER_ADDRESS
port $port
topology subnet
server 10.8.$net.0 255.255.255.0
server-ipv6 fd00:8:$net::/64
ca $pki/ca.crt
cert $pki/server.crt
key $pki/server.key
dh none
tls-crypt $pki/tls-crypt.key
tls-server
cipher AES-256-GCM
data-ciphers AES-256-GCM
auth SHA256
allow-compression yes
compress lz4-v2
push "compress lz4-v2"
keepalive 10 60
script-security 2
auth-user-pass-verify $dir/$name-verify.sh via-file
verify-client-cert none
username-as-common-name
push "dhcp-option DNS 10.8.$net.1"
push "dhcp-option DNS fd00:8:$net::1"
verb 3
CONF
    cmd_service "$prefix" "$name" provider openvpn --config "$dir/$name.conf"
    for i in $(seq 150); do
        if grep -q "Initialization Sequence Completed" "$dir/$name.log" 2>/dev/null; then
            return 0
        fi
        service_pid "$prefix" "$name" >/dev/null || break
        sleep 0.1
    done
    cmd_log "$prefix" "$name" >&2
    cmd_stop "$prefix" "$name"
    die "openvpn server '$name' did not start"
}

cmd_drop() {
    check_prefix "$1"
    require_run "$1"
    local ns=$1-p port elements=()
    shift
    for port in "$@"; do
        check_port "$port"
        elements+=("$port")
    done
    {
        echo "flush set inet $NFT_TABLE dropped"
        if [ ${#elements[@]} -gt 0 ]; then
            local IFS=,
            echo "add element inet $NFT_TABLE dropped { ${elements[*]} }"
        fi
    } | ip netns exec "$ns" nft -f -
}

cmd_address() {
    check_prefix "$1"
    require_run "$1"
    [[ $2 =~ ^10\.213\.0\.([0-9]{1,3})$ ]] && [ "${BASH_REMATCH[1]}" -ge 3 ] \
        && [ "${BASH_REMATCH[1]}" -le 254 ] || die "address must be in $NET_PREFIX.3-254"
    ip -n "$1-p" addr add "$2/24" dev "$1-p"
}

cmd_host() {
    check_prefix "$1"
    require_run "$1"
    [[ $2 =~ ^[A-Za-z0-9.-]{1,253}$ ]] || die "bad host name '$2'"
    [[ $3 =~ ^[0-9a-fA-F.:]{2,45}$ ]] || die "bad address '$3'"
    printf '%s\t%s\n' "$3" "$2" >>"/etc/netns/$1-c/hosts"
}

[ "$(id -u)" -eq 0 ] || die "needs root"
command=${1:-}
[ $# -gt 0 ] && shift
case $command in
up) [ $# -ge 1 ] && [ $# -le 2 ] || die "usage: up PREFIX [OWNER_PID]"; cmd_up "$@" ;;
down) [ $# -eq 1 ] || die "usage: down PREFIX"; cmd_down "$1" ;;
stale) cmd_stale ;;
info) [ $# -eq 1 ] || die "usage: info PREFIX"; cmd_info "$1" ;;
exec) [ $# -ge 3 ] || die "usage: exec PREFIX provider|client CMD..."; cmd_exec "$@" ;;
service) [ $# -ge 4 ] || die "usage: service PREFIX NAME provider|client CMD..."; cmd_service "$@" ;;
stop) [ $# -eq 2 ] || die "usage: stop PREFIX NAME"; cmd_stop "$@" ;;
log) [ $# -eq 2 ] || die "usage: log PREFIX NAME"; cmd_log "$@" ;;
wait-tcp) [ $# -ge 3 ] && [ $# -le 4 ] || die "usage: wait-tcp PREFIX provider|client PORT [SECONDS]"; cmd_wait_tcp "$@" ;;
stunnel-server) [ $# -eq 4 ] || die "usage: stunnel-server PREFIX NAME PORT CONNECT"; cmd_stunnel_server "$@" ;;
openvpn-server) [ $# -eq 7 ] || die "usage: openvpn-server PREFIX NAME udp|tcp PORT NET USER PASSWORD"; cmd_openvpn_server "$@" ;;
drop) [ $# -ge 1 ] || die "usage: drop PREFIX [PORT...]"; cmd_drop "$@" ;;
address) [ $# -eq 2 ] || die "usage: address PREFIX ADDRESS"; cmd_address "$@" ;;
host) [ $# -eq 3 ] || die "usage: host PREFIX NAME ADDRESS"; cmd_host "$@" ;;
*) die "usage: provider.sh up|down|stale|info|exec|service|stop|log|wait-tcp|stunnel-server|openvpn-server|drop|address|host ..." ;;
esac
