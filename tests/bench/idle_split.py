#!/usr/bin/env python3
"""Where a program's idle CPU went, from two snapshots of its threads' ticks.

  idle_split.py BEFORE AFTER SECONDS TICKS-PER-SECOND

Each snapshot has one line "PID PROCESS-NAME TID THREAD-NAME TICKS" per
thread (user + system ticks of /proc/PID/task/TID/stat). Prints, in percent
of one core over SECONDS: "total T"; "process NAME P" for each process, in
the order they started (by process id); "thread PROCESS/THREAD P" for the
busiest threads above 0.1 %, at most six, the busiest first. A thread that
ended between the snapshots is left out of every figure.
"""

import sys


def read(path: str) -> dict:
    threads = {}
    with open(path, encoding="utf-8", errors="replace") as snapshot:
        for line in snapshot:
            fields = line.split()
            if len(fields) == 5:
                pid, process, tid, thread, ticks = fields
                threads[tid] = (int(pid), process, thread, int(ticks))
    return threads


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = read(sys.argv[1]), read(sys.argv[2])
    scale = 100 / float(sys.argv[3]) / float(sys.argv[4])
    processes = {}
    threads = []
    for tid, (pid, process, thread, ticks) in after.items():
        if tid not in before:
            continue
        share = (ticks - before[tid][3]) * scale
        processes.setdefault(pid, [process, 0.0])[1] += share
        if share > 0.1:
            threads.append((share, f"{process}/{thread}"))
    print(f"total {sum(share for _, share in processes.values()):.2f}")
    for pid in sorted(processes):
        print(f"process {processes[pid][0]} {processes[pid][1]:.2f}")
    for share, name in sorted(threads, reverse=True)[:6]:
        print(f"thread {name} {share:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
