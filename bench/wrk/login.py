#!/usr/bin/env python3
"""Logs in guest players over /auth/auth and prints a wrk Lua table of them.

    login.py PORT COUNT > players.lua

Each login posts an AuthReq with gametype "MOSVEK" and reads the new player id
and token from the AuthRet (protobuf, decoded by hand: no third-party modules).
"""
import http.client
import sys

GAME_TYPE = b"MOSVEK"


def varint(data, i):
    value, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


def fields(data):
    """Yields (number, wire type, value) of a message; values of length-
    delimited fields are bytes, others integers or raw bytes."""
    i = 0
    while i < len(data):
        key, i = varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 2:
            n, i = varint(data, i)
            value, i = data[i:i + n], i + n
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError("unexpected wire type %d" % wire)
        yield number, wire, value


def login(conn):
    body = bytes([0x32, len(GAME_TYPE)]) + GAME_TYPE  # AuthReq.gametype = 6
    conn.request("POST", "/auth/auth", body, {"Content-Type": "application/x-protobuf"})
    reply = conn.getresponse().read()
    uid = token = None
    for number, _, value in fields(reply):
        if number == 1:  # user: AuthReq
            for n, _, v in fields(value):
                if n == 1:
                    uid = v.decode()
        elif number == 2:
            token = value.decode()
    if not uid or not token:
        raise RuntimeError("login reply without uid or token: %r" % reply)
    return uid, token


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    print("players = {")
    for _ in range(count):
        uid, token = login(conn)
        print('  {"%s", "%s"},' % (uid, token))
    print("}")


if __name__ == "__main__":
    main()
