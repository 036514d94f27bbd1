#!/usr/bin/env python3
"""Refused requests against a running mosvek-server, and what they leave.

    strangers.py PORT ADMIN_PORT PID COUNT

Sends COUNT getInfo and COUNT spin requests, each with a made-up player id of
its own and a wrong token, over one kept-alive connection, and prints the
server's resident memory and its session gauge before and after. A refused
request must leave nothing behind, so both stay where they were. Exits 1 when
a reply is not the refusal. Standard library only.
"""
import http.client
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import rss_kb  # noqa: E402

PORT, ADMIN, PID, COUNT = (int(a) for a in sys.argv[1:5])


def sessions():
    conn = http.client.HTTPConnection("127.0.0.1", ADMIN, timeout=10)
    conn.request("GET", "/metrics")
    for line in conn.getresponse().read().decode().splitlines():
        if line.startswith("mosvek_sessions "):
            return int(float(line.split()[1]))
    raise RuntimeError("no mosvek_sessions in /metrics")


def main():
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    spin = bytes([0x09]) + struct.pack("<d", 1.0)  # SpinReq{bet: 1}
    before = (rss_kb(PID), sessions())
    uid = 7_000_000_000
    for path, body in (("/mosvek/slot/getInfo", b""),
                       ("/mosvek/slot/spin", spin)):
        for _ in range(COUNT):
            uid += 1
            conn.request("POST", path, body, {"uid": str(uid), "gt": "MOSVEK",
                                              "token": "guess"})
            r = conn.getresponse()
            reply = r.read()
            # The refusal: 200 with the error in the reply ("server.dlgq").
            if r.status != 200 or (path.endswith("spin") and b"server.dlgq" not in reply):
                print("unexpected reply %d %r on %s" % (r.status, reply[:80], path))
                sys.exit(1)
    after = (rss_kb(PID), sessions())
    print("refused requests: %d getInfo + %d spin, distinct made-up ids" % (COUNT, COUNT))
    print("resident memory: %.1f MB before, %.1f MB after (%+.1f MB)"
          % (before[0] / 1024, after[0] / 1024, (after[0] - before[0]) / 1024))
    print("sessions held: %d before, %d after" % (before[1], after[1]))


main()
