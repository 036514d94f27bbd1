#!/usr/bin/env python3
"""Logs in guest players over /auth/auth and prints a wrk Lua table of them.

    login.py PORT COUNT > players.lua
    login.py PORT COUNT OPERATOR > players.lua   # operator's players, tokens tok-1..tok-COUNT

Each login posts an AuthReq with gametype "MOSVEK" and reads the new player id
and token from the AuthRet (protobuf, decoded by hand: no third-party modules).
"""
import http.client
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import fields  # noqa: E402

GAME_TYPE = b"MOSVEK"


def text_field(tag, value):
    return bytes([tag, len(value)]) + value


def login(conn, operator=None, token=None):
    body = text_field(0x32, GAME_TYPE)  # AuthReq.gametype = 6
    if operator:
        body += text_field(0x72, operator) + text_field(0x7A, token)  # ops 14, opstoken 15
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
    operator = sys.argv[3].encode() if len(sys.argv) > 3 else None
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    print("players = {")
    for i in range(count):
        uid, token = login(conn, operator, b"tok-%d" % (i + 1))
        print('  {"%s", "%s"},' % (uid, token))
    print("}")


if __name__ == "__main__":
    main()
