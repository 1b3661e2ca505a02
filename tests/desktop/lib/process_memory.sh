# Sourced by desktop tests and benchmarks: the memory of a program with every
# process it started (WebKit's web and network processes among them).
#
#   process_tree PID   the PID and all its descendants, one per line
#   tree_pss_kib PID   the sum of their proportional set sizes in KiB, so that
#                      pages the processes share count once overall

process_tree() {
  local pid="$1" child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do process_tree "$child"; done
}

tree_pss_kib() {
  local total=0 pid pss
  for pid in $(process_tree "$1"); do
    pss="$(awk '/^Pss:/ {print $2; exit}' "/proc/$pid/smaps_rollup" 2>/dev/null)"
    total=$((total + ${pss:-0}))
  done
  echo "$total"
}
