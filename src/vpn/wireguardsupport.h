#pragma once

// Whether this machine can run WireGuard tunnels: on Linux the kernel module or the
// userspace implementation wireguard-go.
bool wireGuardDriverInstalled();
