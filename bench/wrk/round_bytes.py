#!/usr/bin/env python3
"""Plays a few spins for new guests and prints their session keys, so that
the caller can read what a session with its rounds costs in Redis.

    round_bytes.py PORT PLAYERS SPINS [keyed] > keys.txt

Each guest plays SPINS spins at bet 1 (choosing sticky wilds when a series
waits); with "keyed" every spin carries an Idempotency-Key of its own.
Prints one session key (mosvek:sess:MOSVEK:<uid>) per line.
"""
import http.client
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import double, message  # noqa: E402
from login import login  # noqa: E402


def main():
    port, players, spins = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    keyed = len(sys.argv) > 4 and sys.argv[4] == "keyed"
    conn = http.client.HTTPConnection("127.0.0.1", port)
    for _ in range(players):
        uid, token = login(conn)
        headers = {"uid": uid, "gt": "MOSVEK", "token": token}
        played = 0
        while played < spins:
            h = dict(headers)
            if keyed:
                h["Idempotency-Key"] = "k%d" % played
            conn.request("POST", "/mosvek/slot/spin", double(1, 1.0), h)
            reply = message(conn.getresponse().read())
            if reply.get(4) == b"server.series":
                conn.request("POST", "/mosvek/slot/playerSelect", bytes([8, 1]), headers)
                conn.getresponse().read()
                continue
            if 4 in reply:
                sys.exit("spin refused: %r" % reply[4])
            played += 1
        print("mosvek:sess:MOSVEK:%s" % uid)


if __name__ == "__main__":
    main()
