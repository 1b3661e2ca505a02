# Sourced by the tests of Murla's built-in workspace address
# (127.0.0.1:8765): enter_private_network re-runs the calling script in a
# network namespace of its own (as root, or as this user mapped to root), so
# that the address belongs to the test, and brings its loopback up there.
# The network it came from stays named in MURLA_OUTER_NETWORK (that of the
# test's parent, which stays there), where the virtual display starts its
# X server: local sockets are per network, so an X server in the test's own
# network would see every display free, take one another test's server
# serves and put its socket file in the place of that server's.
#
#   enter_private_network "$0" "$@"

enter_private_network() {
  if [[ -z "${MURLA_PRIVATE_NETWORK:-}" ]]; then
    local namespace=(unshare --net)
    ((EUID == 0)) || namespace+=(--map-root-user)
    if ! "${namespace[@]}" true 2>/dev/null; then
      echo "SKIP: no private network namespace for the built-in workspace address (unshare --net)"
      exit 77
    fi
    exec env MURLA_PRIVATE_NETWORK=1 MURLA_OUTER_NETWORK="/proc/$PPID/ns/net" "${namespace[@]}" -- bash "$@"
  fi
  ip link set lo up || { echo "FAIL: no loopback in the private network"; exit 1; }
}
