#!/usr/bin/env python3
"""Makes a training file of Debian package long descriptions.

Reads apt's lists (run `apt-get update -o Acquire::Languages=en` first so that
apt keeps the Translation-en files) and writes a training CSV with a header
record: fields package, section, installed_size, text (field 3, the long
description without its synopsis line) and label (field 4):

  --label lib    1 when the package name starts with "lib", else 0
  --label size   the natural log of the package's Installed-Size (KiB, + 1)

Packages are those of the Packages lists that have an English description,
in the lists' order (one record per package name). Deterministic for a given
machine and lists.

Usage: tools/make_package_corpus.py --label lib [--lists DIR] > packages.csv
"""
import argparse
import csv
import glob
import math
import subprocess
import sys

LISTS = "/var/lib/apt/lists"


def read_list(path):
    """The stanzas of an apt list file (lz4 or plain) as dicts."""
    if path.endswith(".lz4"):
        data = subprocess.run(["lz4cat", path], check=True, capture_output=True).stdout
    else:
        with open(path, "rb") as f:
            data = f.read()
    stanza, key = {}, None
    for line in data.decode("utf-8", "replace").split("\n"):
        if not line:
            if stanza:
                yield stanza
            stanza, key = {}, None
        elif line[0] in " \t" and key is not None:
            stanza[key] += "\n" + line[1:]
        else:
            key, _, value = line.partition(":")
            stanza[key] = value.strip()
    if stanza:
        yield stanza


def long_text(description):
    """The long description: lines after the synopsis, " ." lines as breaks."""
    lines = description.split("\n")[1:]
    return "\n".join("" if line == "." else line for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--label", choices=["lib", "size"], default="lib")
    parser.add_argument("--lists", default=LISTS,
                        help="folder of apt's list files (a copy will do)")
    args = parser.parse_args()

    descriptions = {}
    for path in sorted(glob.glob(f"{args.lists}/*_i18n_Translation-en*")):
        for s in read_list(path):
            if "Package" in s and "Description-en" in s:
                descriptions[(s["Package"], s.get("Description-md5", ""))] = long_text(
                    s["Description-en"])
    if not descriptions:
        sys.exit("no Translation-en list: run apt-get update -o Acquire::Languages=en")

    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["package", "section", "installed_size", "text", "label"])
    seen = set()
    for path in sorted(glob.glob(f"{args.lists}/*_binary-*_Packages*")):
        for s in read_list(path):
            name = s.get("Package")
            key = (name, s.get("Description-md5", ""))
            if name in seen or key not in descriptions:
                continue
            seen.add(name)
            size = int(s.get("Installed-Size", "0") or 0)
            if args.label == "lib":
                label = "1" if name.startswith("lib") else "0"
            else:
                label = repr(math.log(size + 1))
            out.writerow([name, s.get("Section", ""), size, descriptions[key], label])


if __name__ == "__main__":
    main()
