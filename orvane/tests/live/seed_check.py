"""The fresh nine-digit seeds of New character and New variation, worked out
apart from the program, for their test.

Arguments: the wall-clock nanoseconds and the key (decimal). Prints the
seed with nine digits.
"""
import sys

MASK = (1 << 64) - 1


def main():
    ns, key = int(sys.argv[1]), int(sys.argv[2])
    z = ((ns ^ key) + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    z ^= z >> 31
    print("%09d" % (z % 900000000 + 100000000), end="")


main()
