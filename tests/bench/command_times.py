#!/usr/bin/env python3
"""How long Murla's commands ran in stretches of the road, from its log.

  command_times.py LOG START:END...

LOG is Murla's standard error with the command bridge at debug level
(MURLA_LOG=murla::command_bridge=debug): a line "command NAME (RUNS) ran MS
ms" for every command, RUNS where it ran ("main" for the main thread, else
its pool). Each START:END is a stretch of wall-clock time in ms since the
epoch (one dictation). Prints one line per command that ended inside the
stretches: its name and where it ran, the median over the stretches of the time it ran in
each (its runs in one stretch added up; a stretch without it counts 0), and
how many times it ran in all.
"""

import datetime
import re
import statistics
import sys

LINE = re.compile(r"^\[(\S+)Z \w+\s+murla::command_bridge\] command (\S+ \(\w+\)) ran ([0-9.]+) ms")


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    stretches = [tuple(float(v) for v in arg.split(":")) for arg in sys.argv[2:]]
    per_stretch = [dict() for _ in stretches]
    counts = {}
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for line in log:
            match = LINE.match(line)
            if not match:
                continue
            stamp = datetime.datetime.fromisoformat(match.group(1)).replace(tzinfo=datetime.timezone.utc)
            at = stamp.timestamp() * 1000
            for i, (start, end) in enumerate(stretches):
                if start <= at <= end:
                    name = match.group(2)
                    per_stretch[i][name] = per_stretch[i].get(name, 0.0) + float(match.group(3))
                    counts[name] = counts.get(name, 0) + 1
    for name in sorted(counts, key=lambda n: -statistics.median(s.get(n, 0.0) for s in per_stretch)):
        median = statistics.median(s.get(name, 0.0) for s in per_stretch)
        print(f"{median:.2f} {counts[name]} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
