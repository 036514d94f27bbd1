"""What the Python load clients share: the protobuf wire written and read by
hand (standard library only), and a process's resident memory.

    import os, sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from client_kit import fields, message, double, varint, rss_kb
"""
import struct


def varint(v):
    """The base-128 encoding of the non-negative integer v."""
    out = b""
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def double(field, v):
    """Field `field` of a message as the 64-bit float v."""
    return bytes([(field << 3) | 1]) + struct.pack("<d", v)


def read_varint(data, i):
    """The varint at data[i:], and the index after it."""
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
    delimited fields are bytes, of varints integers, others raw bytes."""
    i = 0
    while i < len(data):
        key, i = read_varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = read_varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 2:
            n, i = read_varint(data, i)
            value, i = data[i:i + n], i + n
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError("unexpected wire type %d" % wire)
        yield number, wire, value


def message(data):
    """A message's fields by number; a repeated field keeps its last value."""
    return {number: value for number, _, value in fields(data)}


def rss_kb(pid):
    """Resident memory of process `pid` in KB (0 when not reported)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
