#!/usr/bin/env python3
"""Where a program's idle CPU went, from two snapshots of its threads' ticks.

  idle_split.py snapshot PID
  idle_split.py pids PID
  idle_split.py memory PID
  idle_split.py BEFORE AFTER SECONDS TICKS-PER-SECOND

The pids form prints the process ids of PID and its descendants, joined
with commas (what perf record -p takes). The memory form prints, in MiB,
"process NAME PSS DIRTY" for PID and each descendant in the order they
started: DIRTY is the private dirty memory (what the process wrote and no
other maps: its heaps, stacks, relocated library data). Private clean pages
are left out: a library page is private while no other process on the
machine maps it, so that figure follows whatever else runs beside. The first form prints a snapshot of the process PID and its descendants, at
once (a shell loop over the threads would take long enough on a busy
machine to blur the measured window).

Each snapshot has one line "PID PROCESS-NAME TID THREAD-NAME TICKS" per
thread (user + system ticks of /proc/PID/task/TID/stat), and one line with
the TID 0 per process (the ticks of /proc/PID/stat: every thread the process
ever had, those that have ended too). Prints, in percent of one core over
SECONDS: "total T"; "process NAME P" for each process, in the order they
started (by process id); "thread PROCESS/THREAD P" for the busiest threads
above 0.1 %, at most six, the busiest first. The web engine starts and ends
short-lived threads all the time (its garbage collector's helpers, its
compilers): their time counts in their process's figure and in the total,
but only a thread that lived through both snapshots is listed. A process
that was not there at the first snapshot is left out.
"""

import os
import sys


def process_tree(pid: int) -> list:
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as children:
            for child in children.read().split():
                pids += process_tree(int(child))
    except OSError:
        pass
    return pids


def stat_ticks(path: str):
    """User + system ticks of a /proc stat file, None when it has gone."""
    try:
        with open(path, encoding="utf-8", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[11]) + int(fields[12])


def name_of(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as comm:
            return comm.read().strip().replace(" ", "_") or "?"
    except OSError:
        return "?"


def snapshot(pid: int) -> None:
    for process in process_tree(pid):
        name = name_of(f"/proc/{process}/comm")
        ticks = stat_ticks(f"/proc/{process}/stat")
        if ticks is None:
            continue
        print(process, name, 0, "(process)", ticks)
        try:
            tasks = os.listdir(f"/proc/{process}/task")
        except OSError:
            continue
        for tid in tasks:
            # A thread may end while it is read: it is then left out.
            ticks = stat_ticks(f"/proc/{process}/task/{tid}/stat")
            if ticks is not None:
                print(process, name, tid, name_of(f"/proc/{process}/task/{tid}/comm"), ticks)


def memory(pid: int) -> None:
    for process in sorted(process_tree(pid)):
        fields = {}
        try:
            with open(f"/proc/{process}/smaps_rollup", encoding="ascii") as rollup:
                for line in rollup:
                    parts = line.split()
                    if len(parts) == 3 and parts[2] == "kB":
                        fields[parts[0].rstrip(":")] = int(parts[1])
        except OSError:
            continue
        name = name_of(f"/proc/{process}/comm")
        print(f"process {name} {fields.get('Pss', 0) / 1024:.1f} {fields.get('Private_Dirty', 0) / 1024:.1f}")


def read(path: str) -> dict:
    threads = {}
    with open(path, encoding="utf-8", errors="replace") as snapshot:
        for line in snapshot:
            fields = line.split()
            if len(fields) == 5:
                pid, process, tid, thread, ticks = fields
                threads[(pid, tid)] = (int(pid), process, thread, int(ticks))
    return threads


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "snapshot":
        snapshot(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "memory":
        memory(int(sys.argv[2]))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "pids":
        print(",".join(str(pid) for pid in process_tree(int(sys.argv[2]))))
        return 0
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = read(sys.argv[1]), read(sys.argv[2])
    scale = 100 / float(sys.argv[3]) / float(sys.argv[4])
    processes = {}
    threads = []
    for key, (pid, process, thread, ticks) in after.items():
        if key not in before:
            continue
        share = (ticks - before[key][3]) * scale
        if key[1] == "0":
            processes[pid] = [process, share]
        elif share > 0.1:
            threads.append((share, f"{process}/{thread}"))
    print(f"total {sum(share for _, share in processes.values()):.2f}")
    for pid in sorted(processes):
        print(f"process {processes[pid][0]} {processes[pid][1]:.2f}")
    for share, name in sorted(threads, reverse=True)[:6]:
        print(f"thread {name} {share:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
