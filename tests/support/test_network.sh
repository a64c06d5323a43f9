#!/bin/bash
# Builds a private test network (client, server and isolated network namespaces) and runs the given
# command inside the client namespace, so that no probe ever reaches the machine's interfaces.
# Usage: test_network.sh COMMAND [ARGS...]. Without root it runs COMMAND as it is, and tests that need
# the network skip themselves (they find no RAVOLEN_NETNS_CLIENT namespace).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "test_network: not root, so no test network can be built; the tests skip themselves" >&2
  exec "$@"
fi

id=$$
client=ravolen-client-$id
server=ravolen-server-$id
isolated=ravolen-isolated-$id
# Interface names are limited to 15 bytes; a PID has at most 7 digits.
client_link=rvc$id
server_link=rvs$id

made=()
cleanup() {
  for ns in "${made[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

outer=$(stat -L -c '%d:%i' /proc/self/ns/net)

for ns in "$client" "$server" "$isolated"; do
  # A run that was killed outright leaves its namespaces behind; a later run may get the same PID.
  ip netns delete "$ns" 2>/dev/null || true
  ip netns add "$ns"
  made+=("$ns")
  ip -n "$ns" link set lo up
done

# Client and server joined by a veth pair, on a documentation-only prefix that routes nowhere else.
ip link add "$client_link" netns "$client" type veth peer name "$server_link" netns "$server"
ip -n "$client" addr add 192.0.2.1/24 dev "$client_link"
ip -n "$server" addr add 192.0.2.2/24 dev "$server_link"
ip -n "$client" link set "$client_link" up
ip -n "$server" link set "$server_link" up
ip -n "$client" route add default via 192.0.2.2 dev "$client_link"
# The isolated namespace keeps only loopback and no route, so a broadcast cannot leave it.

status=0
RAVOLEN_NETNS_OUTER=$outer RAVOLEN_NETNS_CLIENT=$client RAVOLEN_NETNS_SERVER=$server \
  RAVOLEN_NETNS_ISOLATED=$isolated ip netns exec "$client" "$@" || status=$?
exit "$status"
