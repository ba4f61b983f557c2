#!/usr/bin/env python3
"""Makes examples/data/pair_output_1.csv from Debian's package descriptions.

Each record is one package: name, version, section, the description (field 3,
the text) and a label (field 4): 1 for library packages (section libs,
libdevel or oldlibs), 0 for the others. Packages are taken in name order at a
fixed stride, so the same package lists give the same file.

Usage: tools/make_example_corpus.py [COUNT] > examples/data/pair_output_1.csv
Reads the package lists through `apt-cache dumpavail` (run `apt-get update` first).
"""
import csv
import subprocess
import sys


def packages():
    dump = subprocess.run(["apt-cache", "dumpavail"], check=True, capture_output=True,
                          text=True, encoding="utf-8", errors="replace").stdout
    stanza, key = {}, None
    for line in dump.split("\n"):
        if not line:
            if stanza:
                yield stanza
            stanza, key = {}, None
        elif line[0] in " \t" and key:
            stanza[key] += "\n" + line[1:]
        else:
            key, _, value = line.partition(":")
            stanza[key] = value.strip()
    if stanza:
        yield stanza


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    seen = {}
    for p in packages():
        if "Package" in p and "Description" in p:
            seen.setdefault(p["Package"], p)
    names = sorted(seen)
    stride = max(1, len(names) // count)
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["package", "version", "section", "text", "label"])
    for name in names[::stride][:count]:
        p = seen[name]
        section = p.get("Section", "").split("/")[-1]
        text = "\n".join(l for l in p["Description"].split("\n") if l.strip() != ".")
        label = 1 if section in ("libs", "libdevel", "oldlibs") else 0
        out.writerow([name, p.get("Version", ""), section, text, label])


if __name__ == "__main__":
    main()
