# Sourced by desktop tests and benchmarks: the memory of a program with every
# process it started (WebKit's web and network processes among them).
#
#   process_tree PID   the PID and all its descendants, one per line
#   tree_pss_kib PID   the sum of their proportional set sizes in KiB, so that
#                      pages the processes share count once overall
#   tree_rss_kib PID   the sum of their resident set sizes in KiB (shared pages
#                      counted once per process)

process_tree() {
  local pid="$1" child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do process_tree "$child"; done
}

# tree_rollup_kib FIELD PID: the sum of one field of their memory roll-ups.
tree_rollup_kib() {
  local total=0 pid value
  for pid in $(process_tree "$2"); do
    value="$(awk -v f="$1:" '$1 == f {print $2; exit}' "/proc/$pid/smaps_rollup" 2>/dev/null)"
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

tree_pss_kib() { tree_rollup_kib Pss "$1"; }
tree_rss_kib() { tree_rollup_kib Rss "$1"; }
