#!/usr/bin/env python3
"""The least work of a kind, measured for the benchmarks in the same run.

  floors.py loopback ROUNDS       median ms of one TCP round trip on 127.0.0.1
                                  (one small message there and its answer back)
  floors.py commit FOLDER ROUNDS  median ms of one committed transaction of one
                                  small row in a SQLite file in FOLDER, with the
                                  store's settings (WAL, synchronous FULL)
  floors.py median VALUES...      the median of the numbers given (one decimal)
  floors.py median3 VALUES...     the same with three decimals
"""

import os
import socket
import sqlite3
import statistics
import sys
import tempfile
import threading
import time


def loopback(rounds: int) -> float:
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def answer() -> None:
        peer, _ = server.accept()
        peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            data = peer.recv(64)
            if not data:
                break
            peer.sendall(data)
        peer.close()

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    client = socket.create_connection(server.getsockname())
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        client.sendall(b"x" * 32)
        received = 0
        while received < 32:
            received += len(client.recv(64))
        times.append((time.perf_counter() - start) * 1000)
    client.close()
    thread.join()
    server.close()
    return statistics.median(times)


def commit(folder: str, rounds: int) -> float:
    handle, path = tempfile.mkstemp(suffix=".db", dir=folder)
    os.close(handle)
    try:
        db = sqlite3.connect(path, isolation_level=None)
        db.execute("PRAGMA journal_mode = WAL")
        db.execute("PRAGMA synchronous = FULL")
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)")
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            db.execute("BEGIN IMMEDIATE")
            db.execute("INSERT INTO t (payload) VALUES (?)", (b"x" * 200,))
            db.execute("COMMIT")
            times.append((time.perf_counter() - start) * 1000)
        db.close()
        return statistics.median(times)
    finally:
        for suffix in ("", "-wal", "-shm"):
            try:
                os.remove(path + suffix)
            except FileNotFoundError:
                pass


def main() -> int:
    if len(sys.argv) >= 3 and sys.argv[1] == "loopback":
        print(f"{loopback(int(sys.argv[2])):.3f}")
    elif len(sys.argv) >= 4 and sys.argv[1] == "commit":
        print(f"{commit(sys.argv[2], int(sys.argv[3])):.3f}")
    elif len(sys.argv) >= 3 and sys.argv[1] == "median":
        print(f"{statistics.median(float(v) for v in sys.argv[2:]):.1f}")
    elif len(sys.argv) >= 3 and sys.argv[1] == "median3":
        print(f"{statistics.median(float(v) for v in sys.argv[2:]):.3f}")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
