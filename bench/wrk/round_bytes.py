#!/usr/bin/env python3
"""Plays a few spins for new guests and prints their session keys, so that
the caller can read what a session with its rounds costs in Redis.

    round_bytes.py PORT PLAYERS SPINS [keyed] > keys.txt

Each guest plays SPINS spins at bet 1 (choosing sticky wilds when a series
waits); with "keyed" every spin carries an Idempotency-Key of its own.
Prints one session key (mosvek:sess:{<shard>}:MOSVEK:<uid>) per line.
"""
import http.client
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import double, message  # noqa: E402
from login import login  # noqa: E402


def crc16(data):
    """CRC16-CCITT (XModem), the checksum Redis Cluster hashes keys with."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


SHARDS = 16


def shard_tag(shard):
    """The hash tag of a player shard, as the server names it: the first
    "{shard.k}" whose slot lies in the shard's sixteenth of the slots."""
    k = 0
    while True:
        tag = "%d.%d" % (shard, k)
        if (crc16(tag.encode()) & 16383) // (16384 // SHARDS) == shard:
            return "{%s}" % tag
        k += 1


def session_key(uid):
    part = "MOSVEK:" + uid.replace("%", "%25").replace(":", "%3A")
    return "mosvek:sess:%s:%s" % (shard_tag(crc16(part.encode()) % SHARDS), part)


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
        print(session_key(uid))


if __name__ == "__main__":
    main()
