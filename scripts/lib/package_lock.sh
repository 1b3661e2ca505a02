# Sourced by scripts/setup: waiting for another package manager (on a freshly
# installed desktop often the automatic updates, unattended-upgrades) to
# let go of dpkg's and apt's locks before apt-get runs, instead of failing at
# once with "Could not get lock".
#
#   wait_for_package_manager SECONDS [FILE...]
#       returns at once when no process holds a lock on the files (dpkg's and
#       apt's lock files by default); else says which process holds it and
#       waits until none does, SECONDS at most (then it says so and returns 1)
package_manager_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)
# The command that runs lslocks as root (sudo) where the caller is not root.
package_lock_sudo=()

# "COMMAND (pid PID)" of each process holding a lock on one of the files,
# one a line. Run as root where the locks are root's (lslocks names the file
# of another user's lock only to root).
package_lock_holders() { # FILE...
  "${package_lock_sudo[@]}" lslocks --noheadings --raw --output COMMAND,PID,PATH 2>/dev/null |
    awk 'BEGIN { for (i = 1; i < ARGC; i++) wanted[ARGV[i]] = 1; ARGC = 1 }
         ($3 in wanted) && !seen[$2]++ { print $1 " (pid " $2 ")" }' "$@"
}

wait_for_package_manager() { # SECONDS [FILE...]
  local limit="$1" start=$SECONDS holders
  shift
  (($#)) || set -- "${package_manager_locks[@]}"
  holders="$(package_lock_holders "$@")"
  [[ -z "$holders" ]] && return 0
  echo "setup: waiting for $(paste -sd, - <<<"$holders" | sed 's/,/, /g'), which holds the package manager's" \
    "lock, to finish (at most $limit s)"
  while [[ -n "$holders" ]]; do
    if ((SECONDS - start >= limit)); then
      echo "setup: $(paste -sd, - <<<"$holders" | sed 's/,/, /g') still holds the package manager's lock after" \
        "$limit s; run this again once it has finished" >&2
      return 1
    fi
    sleep 1
    holders="$(package_lock_holders "$@")"
  done
  echo "setup: the package manager's lock is free"
}
