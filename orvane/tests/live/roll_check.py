"""The roll's moves worked out apart from the program, for its test.

Arguments: the wall-clock nanoseconds, then four a knob: its place among
the sound knobs, the lower and upper ends it rolls between, and its base
value (floats as float.hex). Prints each knob's new value as float.hex, one
a line.
"""
import sys

GAMMA = 0x9E3779B97F4A7C15
MASK = (1 << 64) - 1


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def main():
    args = sys.argv[1:]
    state = (int(args[0]) ^ GAMMA) & MASK
    for k in range(1, len(args), 4):
        place, lower, upper, base = args[k:k + 4]
        lower, upper, base = float.fromhex(lower), float.fromhex(upper), float.fromhex(base)
        at = (state + 4 * int(place) * GAMMA) & MASK
        total = 0.0
        for j in range(1, 5):
            total += (mix((at + j * GAMMA) & MASK) >> 11) * (2.0 ** -53)
        u = min(max((total * 1.732 - 3.464) * 0.03, -0.08), 0.08)
        if lower > 0 and upper / lower >= 8:
            new = base * (upper / lower) ** u
        else:
            new = base + u * (upper - lower)
        new = min(max(new, min(lower, base)), max(upper, base))
        print(new.hex())


main()
