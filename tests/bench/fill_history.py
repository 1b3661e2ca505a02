#!/usr/bin/env python3
"""Gives a store a long history, as years of dictation would.

  fill_history.py DB COUNT

Adds COUNT records older than every stored one, below them in the list: each
a copy of the newest stored record (the row a dictation wrote) with its own
id and an earlier timestamp, its JSON written as the store writes it. One
transaction, then a checkpoint, so that what the next add meets is the
table, not this fill's log. The usage totals are left as they are.
"""

import json
import sqlite3
import sys
import uuid


def main() -> int:
    path, count = sys.argv[1], int(sys.argv[2])
    db = sqlite3.connect(path, timeout=30, isolation_level=None)
    newest = db.execute(
        "SELECT timestamp, favorite, char_count, duration_sec, is_empty, app_id, app_name, audio_file_path, raw_json"
        " FROM history_records ORDER BY list_order ASC LIMIT 1"
    ).fetchone()
    if newest is None:
        print("fill_history: the store holds no record to copy", file=sys.stderr)
        return 1
    stamp, favorite, chars, seconds, empty, app_id, app_name, audio, raw = newest
    record = json.loads(raw)
    below = db.execute("SELECT coalesce(max(list_order), -1) + 1 FROM history_records").fetchone()[0]
    db.execute("BEGIN IMMEDIATE")
    for i in range(count):
        record["id"] = str(uuid.uuid4())
        record["timestamp"] = stamp - 60_000 * (i + 1)
        db.execute(
            "INSERT INTO history_records (id, list_order, timestamp, favorite, char_count, duration_sec, is_empty,"
            " app_id, app_name, audio_file_path, raw_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (record["id"], below + i, record["timestamp"], favorite, chars, seconds, empty, app_id, app_name, audio,
             json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)),
        )
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
