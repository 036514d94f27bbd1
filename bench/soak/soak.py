#!/usr/bin/env python3
"""Mixed load against a running mosvek-server, with a report every minute.

    soak.py PORT PID MINUTES

Threads of players log in, spin, buy bonuses, choose free-spin modes and play
their series; strangers send requests with made-up ids and tokens; slow
clients open connections, send half a header and wait. New players keep
arriving and old ones stop, so the sweeper has idle sessions to expire.
Every minute prints the server's resident memory, open file descriptors,
sessions' requests and the spin latency percentiles of that minute.
Standard library only.
"""
import http.client
import os
import random
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import double, message, rss_kb, varint  # noqa: E402

PORT, PID, MINUTES = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
stop = threading.Event()
lock = threading.Lock()
spin_ms = []
counts = {"spin": 0, "login": 0, "buy": 0, "select": 0, "refused": 0,
          "slow": 0, "errors": 0}


class Player:
    def __init__(self):
        self.conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        body = bytes([0x32, 6]) + b"MOSVEK"
        reply = self.call("/auth/auth", body, {})
        f = message(reply)
        self.uid = message(f[1])[1].decode()
        self.token = f[2].decode()
        with lock:
            counts["login"] += 1

    def call(self, path, body, headers):
        h = {"Content-Type": "application/x-protobuf"}
        h.update(headers)
        self.conn.request("POST", path, body, h)
        r = self.conn.getresponse()
        data = r.read()
        if r.status != 200:
            raise RuntimeError("%s answered %d" % (path, r.status))
        return data

    def op(self, path, body):
        return self.call(path, body, {"uid": self.uid, "gt": "MOSVEK",
                                      "token": self.token})

    def spin(self, bet):
        t = time.monotonic()
        f = message(self.op("/mosvek/slot/spin", double(1, bet)))
        ms = (time.monotonic() - t) * 1000
        with lock:
            spin_ms.append(ms)
            counts["spin"] += 1
        return f

    def play(self, spins):
        bet = random.choice([0.2, 1, 2])
        for _ in range(spins):
            if stop.is_set():
                return
            f = self.spin(bet)
            if random.random() < 0.02:
                self.bonus(bet)

    def bonus(self, bet):
        body = double(1, bet) + bytes([0x10]) + varint(1) + double(3, 100)
        self.op("/mosvek/slot/buyFree", body)
        self.spin(bet)  # the bought trigger
        self.op("/mosvek/slot/playerSelect",
                bytes([0x08]) + varint(random.choice([1, 2])))
        with lock:
            counts["buy"] += 1
            counts["select"] += 1
        for _ in range(100):
            f = self.spin(bet)
            if f.get(6, 0) == 0 or stop.is_set():
                break


def players():
    while not stop.is_set():
        try:
            Player().play(random.randint(20, 200))
        except Exception as e:  # noqa: BLE001 - counted and reported
            with lock:
                counts["errors"] += 1
            time.sleep(0.1)


def strangers():
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    while not stop.is_set():
        uid = str(random.randint(10**9, 10**10))
        try:
            conn.request("POST", "/mosvek/slot/spin", double(1, 1),
                         {"uid": uid, "gt": "MOSVEK", "token": "guess"})
            conn.getresponse().read()
            with lock:
                counts["refused"] += 1
        except Exception:  # noqa: BLE001
            conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        time.sleep(0.005)


def slow_clients():
    held = []
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", PORT), 5)
            s.sendall(b"POST /mosvek/slot/heart HTTP/1.1\r\nHost: x\r\n")
            held.append(s)
            with lock:
                counts["slow"] += 1
        except OSError:
            pass
        if len(held) > 50:
            held.pop(0).close()
        time.sleep(0.5)
    for s in held:
        s.close()


def alive():
    try:
        with open("/proc/%d/stat" % PID) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def pct(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    workers = [threading.Thread(target=players, daemon=True) for _ in range(6)]
    workers += [threading.Thread(target=strangers, daemon=True),
                threading.Thread(target=slow_clients, daemon=True)]
    for w in workers:
        w.start()
    print("minute  rss_MB  fds  spins  logins  bonuses  refused  errors  "
          "p50_ms  p99_ms  max_ms", flush=True)
    end = time.monotonic() + MINUTES * 60
    minute = 0
    while time.monotonic() < end:
        time.sleep(min(60, max(0, end - time.monotonic())))
        minute += 1
        with lock:
            lat = spin_ms[:]
            spin_ms.clear()
            c = dict(counts)
            for k in counts:
                counts[k] = 0
        if not alive():
            print("the server has stopped", flush=True)
            stop.set()
            sys.exit(1)
        fds = len(os.listdir("/proc/%d/fd" % PID))
        print("%6d  %6.1f  %3d  %5d  %6d  %7d  %7d  %6d  %6.2f  %6.2f  %6.1f" % (
            minute, rss_kb(PID) / 1024, fds, c["spin"], c["login"], c["buy"],
            c["refused"], c["errors"], pct(lat, 0.5), pct(lat, 0.99),
            max(lat) if lat else 0), flush=True)
    stop.set()


if __name__ == "__main__":
    main()
