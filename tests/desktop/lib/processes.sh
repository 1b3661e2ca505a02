# Sourced by checks.sh (so by every desktop test): how each process a test
# starts ends, and a test that fails when one of them crashed.
#
#   start_process NAME COMMAND ARGS...   starts COMMAND in the background; $!
#                                        is its pid, $process_folder its
#                                        working folder, and redirections
#                                        written after the call apply to it
#   run_process NAME COMMAND ARGS...     runs COMMAND to its end (within the
#                                        wait limit) and returns its status
#   wait PID...                          the builtin, with a time limit: waits
#                                        for each PID at most
#                                        $PROCESS_WAIT_SECONDS (120) and
#                                        records how it ended; one still
#                                        running then fails the test with
#                                        what was awaited and its threads'
#                                        backtraces, and is killed
#   wait_process PID [SECONDS]           the same with a limit of its own
#   kill [-SIGNAL] PID...                the builtin; notes the signals the
#                                        test sends
#   trap HANDLER EXIT                    the builtin for every other signal;
#                                        for EXIT, HANDLER (replacing an
#                                        earlier one) runs first, then
#                                        end_processes
#   pause_tenth                          waits a tenth of a second without
#                                        starting a process, for the turns of
#                                        a polling loop
#
# Every started process runs in a folder of its own below $processes_dir,
# which is where the kernel writes its core dump (the core pattern of this
# machine names a file in the crashing process's working folder; ulimit -c is
# raised here). COMMAND is found on the PATH before the change of folder, but
# paths in ARGS must be absolute. Sanitizer reports (when ASAN_OPTIONS or
# UBSAN_OPTIONS are set) go to that folder too.
#
# When the test ends, processes still running get SIGTERM (and SIGKILL when
# they are still there 20 s later), and the test fails when any process died
# of a signal that the test did not send it, left a core dump or a sanitizer
# report, or outlived its wait. The folders are then kept, with how each
# process ended, its core, a backtrace and the report, and named in the
# output; otherwise they are removed (KEEP_WORK=1 keeps them anyway).
#
# How a process ended comes from the shell, which reports a death by signal N
# as the status 128+N: a process that exits with such a status itself is
# taken for a death by that signal. Processes that leave the shell behind
# (daemons such as gnome-keyring-daemon, a copy started by a restart) are not
# the shell's children: their end is not seen, but a core dump they leave in
# the folder they were started from is.

ulimit -S -c unlimited 2>/dev/null || true
if [[ -z "${processes_dir:-}" || ! -d "$processes_dir" ]]; then
  processes_dir="$(mktemp -d "${TMPDIR:-/tmp}/murla-processes.XXXXXX")"
  _processes_exit_handler=""
  # The shell of the test. A background job signalled in the instant after
  # its fork, before the shell's child has reset its signal handlers, would
  # run the test's exit handler too: only this shell runs it.
  _processes_owner="$BASHPID"
fi

# The signal number of a name (TERM, SIGTERM) or number.
_signal_number() {
  local s="${1#SIG}"
  [[ "$s" =~ ^[0-9]+$ ]] && { echo "$s"; return; }
  builtin kill -l "$s" 2>/dev/null
}

# The first line of FILE into the variable VAR (empty, and false, when there
# is no such file), by builtins only: the waits and kills of every process
# read these files, and a command substitution costs a process.
_read_into() { # VAR FILE
  local _line=""
  { IFS= read -r _line || [[ -n "$_line" ]]; } 2>/dev/null <"$2" || { printf -v "$1" ''; return 1; }
  printf -v "$1" '%s' "$_line"
}
_process_label() { echo "$(cat "$1/name") (pid $(cat "$1/pid"))"; }

_process_failed() { # FOLDER TEXT
  echo "$2" >>"$processes_dir/failures"
  touch "$1/failed"
  if declare -F fail >/dev/null; then fail "$2"; else echo "FAIL: $2"; fi
}

_process_start_folder() { # NAME
  mkdir -p "$processes_dir/pids"
  mktemp -d "$processes_dir/${1//[^A-Za-z0-9_.-]/_}.XXXX"
}

# In the background job: the process's own folder, its sanitizer reports
# there, then the program itself (same pid).
_process_exec() { # FOLDER PROGRAM ARGS...
  cd "$1" || exit 127
  [[ -n "${ASAN_OPTIONS:-}" ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$1/sanitizer"
  [[ -n "${UBSAN_OPTIONS:-}" ]] && export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$1/sanitizer"
  exec "${@:2}"
}

start_process() { _process_start background "$@"; }

# The foreground form keeps the caller's standard input (a background job's
# would be /dev/null).
run_process() {
  _process_start foreground "$@" || return
  wait_process "$!"
}

_process_start() { # background|foreground NAME COMMAND ARGS...
  local mode="$1" name="$2" command dir
  shift 2
  command="$(type -P -- "$1")" || { echo "start_process: no program $1" >&2; return 127; }
  [[ "$command" == /* ]] || command="$PWD/$command"
  dir="$(_process_start_folder "$name")"
  echo "$name" >"$dir/name"
  echo "$command" >"$dir/program"
  echo "$BASHPID" >"$dir/parent"
  if [[ "$mode" == foreground ]]; then
    _process_exec "$dir" "$command" "${@:2}" <&0 &
  else
    _process_exec "$dir" "$command" "${@:2}" &
  fi
  echo "$!" >"$dir/pid"
  _process_await_exec "$!"
  _process_stat "$!" && echo "$_stat_start" >"$dir/start"
  # shellcheck disable=SC2034  # read by the sourcing test
  process_folder="$dir"
  echo "$dir" >"$processes_dir/pids/$!"
  echo "$! $dir" >>"$processes_dir/started"
}

# Returns once the job PID has become its program (or ended): until then it
# is a copy of this shell, and a signal sent to it in the instant after the
# fork, while it still has this shell's handlers, can be lost. The copy's
# command line is this shell's; exec changes it. 2 s at most.
_process_await_exec() { # PID
  local own="" now="" i
  { IFS= read -r -d $'\1' own; } 2>/dev/null <"/proc/$BASHPID/cmdline"
  _processes_pause_fifo
  for ((i = 0; i < 2000; i++)); do
    now=""
    { IFS= read -r -d $'\1' now; } 2>/dev/null <"/proc/$1/cmdline" || [[ -n "$now" ]] || return 0
    [[ "$now" == "$own" ]] || return 0
    if [[ -p "$processes_dir/pause" ]]; then read -r -t 0.001 <>"$processes_dir/pause"; else sleep 0.001; fi
  done
}

# The threads of a running process, by gdb when it is there.
_process_live_backtrace() { # PID FOLDER
  command -v gdb >/dev/null || return 0
  timeout 60 gdb -q -batch -nx -p "$1" -ex 'thread apply all bt 30' >"$2/hang-backtrace" 2>&1
  echo "--- threads of $(_process_label "$2") (all in $2/hang-backtrace)"
  grep -E '^(Thread|#)' "$2/hang-backtrace" | head -n 60
}

# The program a core dump is of.
_process_core_program() { # FOLDER CORE
  local program
  program="$(file -b "$2" 2>/dev/null | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")"
  [[ -n "$program" ]] && echo "$program" || cat "$1/program"
}

# The backtrace of a core dump (by gdb when it is there) beside it, and the
# first frames of the crashing thread shown.
_process_core_report() { # PROGRAM CORE
  command -v gdb >/dev/null || return 0
  timeout 120 gdb -q -batch -nx -ex 'bt 30' -ex 'echo ==== all threads\n' -ex 'thread apply all bt 30' \
    "$1" "$2" >"$2.backtrace" 2>&1
  echo "--- where it crashed (all threads in $2.backtrace)"
  sed -n '/^#0 /,/^==== all threads/p' "$2.backtrace" | grep '^#' | head -n 30
}

# Shows what a folder holds that marks a crash and was not shown yet: core
# dumps and sanitizer reports. True when one of them fails the test.
#
# The web engine's own processes (WebKitWebProcess, WebKitNetworkProcess)
# run none of Murla's code; a core dump of one is shown with its backtrace
# (which is kept, the core itself only with KEEP_WORK=1) but fails nothing:
# the web process's crash while it exits, in a thread's cleanup inside the
# engine, is known and not ours to mend.
_process_folder_findings() { # FOLDER
  local dir="$1" file program failing=1
  for file in "$dir"/core* "$dir"/sanitizer*; do
    [[ -f "$file" && "$file" != *.backtrace ]] || continue
    grep -qxF "$file" "$dir/shown" 2>/dev/null && continue
    echo "$file" >>"$dir/shown"
    case "$(basename "$file")" in
      core*)
        program="$(_process_core_program "$dir" "$file")"
        if [[ "$program" == */webkit2gtk-4.1/WebKit* ]]; then
          echo "note: the web engine's $(basename "$program") left a core dump (not counted as a failure): $file"
          _process_core_report "$program" "$file"
          [[ -n "${KEEP_WORK:-}" ]] || rm -f "$file"
        else
          echo "core dump of $program kept: $file"
          _process_core_report "$program" "$file"
          failing=0
        fi
        ;;
      sanitizer*)
        echo "--- sanitizer report $file"
        head -n 60 "$file"
        failing=0
        ;;
    esac
  done
  return "$failing"
}

# Records the end of a started process from its wait status.
_process_ended() { # PID STATUS
  local pid="$1" status="$2" dir how signal
  _read_into dir "$processes_dir/pids/$pid"
  [[ -n "$dir" && ! -f "$dir/ended" ]] || return 0
  echo "$status" >"$dir/status"
  if ((status <= 128 || status > 128 + 64)); then
    echo "exit $status" >"$dir/ended"
  else
    signal=$((status - 128))
    how="SIG$(builtin kill -l "$signal")"
    if grep -qx "$signal" "$dir/sent" 2>/dev/null; then
      echo "signal $how, sent by the test" >"$dir/ended"
      _process_folder_findings "$dir"
      return 0
    fi
    echo "signal $how" >"$dir/ended"
    _process_failed "$dir" "$(_process_label "$dir") died of $how"
  fi
  if _process_folder_findings "$dir"; then
    [[ -f "$dir/failed" ]] || _process_failed "$dir" "$(_process_label "$dir") left a core dump or a sanitizer report"
  elif [[ -f "$dir/failed" ]]; then
    _process_no_core_note "$dir"
  fi
  return 0
}

# Why a process that died of a signal left no core dump, when the reason is
# this machine's or its build's.
_process_no_core_note() { # FOLDER
  local pattern
  pattern="$(cat /proc/sys/kernel/core_pattern 2>/dev/null)"
  if [[ "$pattern" == /* || "$pattern" == \|* ]]; then
    echo "  (no core dump in its folder: this machine sends core dumps to $pattern)"
  elif [[ "$(ulimit -c)" == 0 ]]; then
    echo "  (no core dump: core dumps are limited to 0 bytes here)"
  elif readelf -d "$(cat "$1/program")" 2>/dev/null | grep -q libasan; then
    echo "  (no core dump: programs built with AddressSanitizer make none)"
  fi
}

# Pauses for a tenth of a second without starting a process: no sleep
# process per turn, so waiting leaves the process ids alone, and it costs no
# CPU (a process start costs tens of milliseconds of it on a small virtual
# machine, which a loop polling ten times a second takes from the programs
# it waits for). Nothing is ever written to the FIFO it reads; where none
# can be made, sleep waits instead.
pause_tenth() {
  if _processes_pause_fifo; then
    read -r -t 0.1 <>"$processes_dir/pause"
    return 0
  fi
  sleep 0.1
}
# Whether the FIFO of the pauses is there, made when it is not. (A read
# redirected from a missing one would create a plain file, which answers at
# once.)
_processes_pause_fifo() {
  [[ -p "$processes_dir/pause" ]] && return 0
  rm -f "$processes_dir/pause" 2>/dev/null
  mkfifo "$processes_dir/pause" 2>/dev/null
}
_processes_pause() { pause_tenth; }

# The parent's pid and the start time (clock ticks since boot) of PID into
# _stat_parent and _stat_start, read from /proc by builtins only; fails when
# there is no such process.
_process_stat() { # PID
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  local -a fields
  read -r -a fields <<<"${stat##*) }"
  _stat_parent="${fields[1]}"
  _stat_start="${fields[19]}"
}

# Whether PID is still this shell's child (running, or ended and not yet
# reaped), and the one started into FOLDER when one is given: a process id
# that was freed and given to another process is not taken for it.
_process_is_ours() { # PID [FOLDER]
  local start=""
  _process_stat "$1" && [[ "$_stat_parent" == "$BASHPID" ]] || return 1
  [[ -n "${2:-}" && -f "$2/start" ]] || return 0
  read -r start <"$2/start"
  [[ "$_stat_start" == "$start" ]]
}

# Whether PID still runs after at most LIMIT seconds. A child that ended
# is reaped by the shell at once, so that it soon is no longer ours.
_process_runs_after() { # PID LIMIT [FOLDER]
  local until=$((EPOCHSECONDS + $2))
  while _process_is_ours "$1" "${3:-}"; do
    ((EPOCHSECONDS < until)) || return 0
    _processes_pause
  done
  return 1
}

wait_process() { # PID [SECONDS]
  local pid="$1" limit="${2:-${PROCESS_WAIT_SECONDS:-120}}" dir status parent=""
  _read_into dir "$processes_dir/pids/$pid" && _read_into parent "$dir/parent"
  if [[ -z "$dir" || "$parent" != "$BASHPID" ]]; then
    # Not started here: a running child is still given the limit.
    _process_runs_after "$pid" "$limit"
    builtin wait "$pid"
    return
  fi
  _read_into status "$dir/status" && return "$status"
  if _process_runs_after "$pid" "$limit" "$dir"; then
    _process_failed "$dir" "waited $limit s for $(_process_label "$dir") to end; it still runs"
    _process_live_backtrace "$pid" "$dir"
    echo 9 >>"$dir/sent"
    builtin kill -KILL "$pid" 2>/dev/null
  fi
  builtin wait "$pid"
  status=$?
  _process_ended "$pid" "$status"
  return "$status"
}

wait() {
  local a
  if (($# == 0)); then builtin wait; return; fi
  for a; do [[ "$a" =~ ^[0-9]+$ ]] || { builtin wait "$@"; return; }; done
  local status=0
  for a; do
    wait_process "$a"
    status=$?
  done
  return "$status"
}

kill() {
  local signal=15 a i=1 options=1 dir
  local -a targets=()
  while ((i <= $#)); do
    a="${!i}"
    if ((options)) && [[ "$a" == -- ]]; then
      options=0
    elif ((options)) && [[ "$a" == -s || "$a" == -n ]]; then
      i=$((i + 1))
      signal="$(_signal_number "${!i}")"
    elif ((options)) && [[ "$a" == -l || "$a" == -L ]]; then
      builtin kill "$@"
      return
    elif ((options)) && [[ "$a" == -* && ${#targets[@]} == 0 ]]; then
      signal="$(_signal_number "${a#-}")"
    else
      options=0
      targets+=("$a")
    fi
    i=$((i + 1))
  done
  if [[ -n "$signal" && "$signal" != 0 ]]; then
    for a in "${targets[@]}"; do
      _read_into dir "$processes_dir/pids/$a" && [[ -n "$dir" ]] && echo "$signal" >>"$dir/sent"
    done
  fi
  builtin kill "$@"
}

trap() {
  if (($# >= 2)) && [[ "$1" != -* ]]; then
    local handler="$1" s
    local -a others=()
    shift
    for s; do
      if [[ "$s" == EXIT || "$s" == SIGEXIT || "$s" == 0 ]]; then _processes_exit_handler="$handler"; else others+=("$s"); fi
    done
    # shellcheck disable=SC2064  # the caller's handler, passed on as it is
    ((${#others[@]})) && builtin trap "$handler" "${others[@]}"
    builtin trap _processes_on_exit EXIT
    return 0
  fi
  if [[ "${1:-}" == - ]] && [[ " $* " == *" EXIT "* ]]; then
    _processes_exit_handler=""
    return 0
  fi
  # shellcheck disable=SC2064  # the caller's handler, passed on as it is
  builtin trap "$@"
}

# Ends what is still running (the latest first), waits for everything that
# was started, and looks for core dumps and reports left by processes that
# were not the shell's own. Returns 1 when a process failed the test.
end_processes() {
  local pid dir line parent
  [[ -d "$processes_dir" ]] || return 0
  local -a started=()
  [[ -f "$processes_dir/started" ]] && mapfile -t started <"$processes_dir/started"
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    line="${started[i]}"
    pid="${line%% *}"
    dir="${line#* }"
    _read_into parent "$dir/parent"
    [[ -f "$dir/ended" || "$parent" != "$BASHPID" ]] && continue
    if _process_is_ours "$pid" "$dir"; then
      kill -TERM "$pid" 2>/dev/null
      wait_process "$pid" 20
    else
      wait_process "$pid"
    fi
  done
  for dir in "$processes_dir"/*/; do
    dir="${dir%/}"
    [[ -f "$dir/name" ]] || continue
    _process_folder_findings "$dir" &&
      _process_failed "$dir" "a process started from the folder of $(_process_label "$dir") left a core dump or a sanitizer report"
  done
  if [[ -s "$processes_dir/failures" ]]; then
    echo "processes: $(wc -l <"$processes_dir/failures") failed; how each ended, core dumps and reports are kept in $processes_dir"
    return 1
  fi
  if [[ -n "${KEEP_WORK:-}" ]]; then
    echo "processes: none crashed; their folders are kept in $processes_dir"
  else
    rm -rf "$processes_dir"
  fi
  return 0
}

_processes_on_exit() {
  local status=$?
  [[ "$BASHPID" == "$_processes_owner" ]] || return "$status"
  [[ -n "$_processes_exit_handler" ]] && eval "$_processes_exit_handler"
  end_processes || status=1
  exit "$status"
}
builtin trap _processes_on_exit EXIT
