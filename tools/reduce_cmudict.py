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
The dictionary's own licence goes beside the text as "cmudict_licence.txt",
for the program's credits: the package carries the dictionary but only the
ISC licence of its JavaScript wrapping, so the text below is the licence as
Carnegie Mellon University publishes it with the dictionary (rights line, the
two conditions, the funding acknowledgement, the warranty disclaimer), in its
own line breaks.
The tarball's SHA-1 is checked against the published one, so the text can
only come from that release. Each output goes to a temporary name first and
is renamed over the final one.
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
LICENCE_NAME = "cmudict_licence.txt"
LICENCE = """\
Copyright (C) 1993-2015 Carnegie Mellon University. All rights reserved.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

1. Redistributions of source code must retain the above copyright
   notice, this list of conditions and the following disclaimer.
   The contents of this file are deemed to be source code.

2. Redistributions in binary form must reproduce the above copyright
   notice, this list of conditions and the following disclaimer in
   the documentation and/or other materials provided with the
   distribution.

This work was supported in part by funding from the Defense Advanced
Research Projects Agency, the Office of Naval Research and the National
Science Foundation of the United States of America, and by member
companies of the Carnegie Mellon Sphinx Speech Consortium. We acknowledge
the contributions of many volunteers to the expansion and improvement of
this dictionary.

THIS SOFTWARE IS PROVIDED BY CARNEGIE MELLON UNIVERSITY ``AS IS'' AND
ANY EXPRESSED OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO,
THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR
PURPOSE ARE DISCLAIMED.  IN NO EVENT SHALL CARNEGIE MELLON UNIVERSITY
NOR ITS EMPLOYEES BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,
SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT
LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,
DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
(INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.
"""


def write_through_temporary(out, text):
    tmp = f"{out}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, out)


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
    write_through_temporary(out, text)
    print(f"{out}: {len(lines)} words, {len(text.encode())} bytes")
    licence = os.path.join(os.path.dirname(out), LICENCE_NAME)
    write_through_temporary(licence, LICENCE)
    print(f"{licence}: the dictionary's licence")


if __name__ == "__main__":
    main(sys.argv)
