# Sourced by the tests of Murla's built-in workspace address
# (127.0.0.1:8765): enter_private_network re-runs the calling script in a
# network namespace of its own (as root, or as this user mapped to root), so
# that the address belongs to the test, and brings its loopback up there.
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
    exec env MURLA_PRIVATE_NETWORK=1 "${namespace[@]}" -- bash "$@"
  fi
  ip link set lo up || { echo "FAIL: no loopback in the private network"; exit 1; }
}
