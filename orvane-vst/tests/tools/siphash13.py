#!/usr/bin/env python3
"""SipHash-1-3 with both keys 0 of the bytes given in hex; prints the hash in hex."""
import sys

M = (1 << 64) - 1
rot = lambda x, b: ((x << b) | (x >> (64 - b))) & M


def rnd(v):
    v[0] = (v[0] + v[1]) & M; v[1] = rot(v[1], 13) ^ v[0]; v[0] = rot(v[0], 32)
    v[2] = (v[2] + v[3]) & M; v[3] = rot(v[3], 16) ^ v[2]
    v[0] = (v[0] + v[3]) & M; v[3] = rot(v[3], 21) ^ v[0]
    v[2] = (v[2] + v[1]) & M; v[1] = rot(v[1], 17) ^ v[2]; v[2] = rot(v[2], 32)


def siphash13(data):
    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]
    tail = data + bytes(7 - len(data) % 8) + bytes([len(data) & 0xFF])
    for i in range(0, len(tail), 8):
        m = int.from_bytes(tail[i:i + 8], "little")
        v[3] ^= m; rnd(v); v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3):
        rnd(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


print(f"{siphash13(bytes.fromhex(sys.argv[1])):016x}")
