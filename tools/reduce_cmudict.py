#!/usr/bin/env python3
"""Reduces the npm package cmu-pronouncing-dictionary 3.0.0 to the carried text.

Usage:
    npm pack cmu-pronouncing-dictionary@3.0.0
    tools/reduce_cmudict.py cmu-pronouncing-dictionary-3.0.0.tgz \
        orvane-core/data/cmudict.txt

The package holds one JavaScript object from word to pronunciation. The carried
text keeps one line per word, "word PHONES\n", sorted by the word's bytes:
  - words are lower case (the package's already are; we lower-case anyway);
  - numbered variants ("word(2)") are dropped, so each word keeps its first
    pronunciation;
  - the 22 pronunciations that carry a trailing "# ..." remark (place and name
    origins) lose the remark, so every value is ARPAbet phones alone.
The tarball's SHA-1 is checked against the published one, so the text can
only come from that release. The output goes to a temporary name first and is
renamed over the final one.
"""
import hashlib
import json
import os
import re
import sys
import tarfile

PACKAGE_SHA1 = "1a34297a97b5056965f1237bb63ee1276ab93f9d"
VARIANT = re.compile(r"\(\d+\)$")
PHONES = re.compile(r"[A-Z]+[012]?( [A-Z]+[012]?)*")


def main(argv):
    if len(argv) != 3:
        sys.exit(f"usage: {argv[0]} <package .tgz> <output text>")
    tgz, out = argv[1], argv[2]
    with open(tgz, "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()
    if digest != PACKAGE_SHA1:
        sys.exit(f"{tgz}: SHA-1 {digest} is not that of cmu-pronouncing-dictionary 3.0.0")
    with tarfile.open(tgz, "r:gz") as tar:
        source = tar.extractfile("package/index.js").read().decode("utf-8")
    # The object starts after "export const dictionary = "; the doc comment
    # before it holds braces of its own.
    table = json.loads(source[source.index("= {") + 2:])

    lines = {}
    for word, phones in table.items():
        if VARIANT.search(word):
            continue
        word = word.lower()
        phones = phones.split("#", 1)[0].strip()
        if not word or " " in word or not PHONES.fullmatch(phones):
            sys.exit(f"unexpected entry {word!r}: {phones!r}")
        if word in lines:
            sys.exit(f"word {word!r} occurs twice")
        lines[word] = phones

    text = "".join(f"{w} {lines[w]}\n" for w in sorted(lines, key=lambda w: w.encode()))
    tmp = f"{out}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, out)
    print(f"{out}: {len(lines)} words, {len(text.encode())} bytes")


if __name__ == "__main__":
    main(sys.argv)
