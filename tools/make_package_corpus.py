#!/usr/bin/env python3
"""Makes the real corpus for bench/compare from Debian's package lists.

Two steps, both deterministic:

  all OUT.csv      Every binary package in apt's lists that has an English long
                   description (a Translation-en file, kept by
                   `apt-get update -o Acquire::Languages=en`) and an
                   Installed-Size. Fields: id, package, section, text (field 3,
                   the package's description: the synopsis line, then the long
                   description with its paragraph breaks), label (field 4: 1 for
                   a library package, section libs, libdevel or oldlibs, else 0),
                   log_installed_size (ln of Installed-Size in KiB, at least 1),
                   source (the source package). Records are ordered by the
                   SHA-256 of the package name, and id is the position in that
                   order (from 1). Where a package is in several lists, the
                   stanza of the release itself wins over -updates and
                   -security, then the list file that sorts first.
  split ALL.csv DIR [--docs N] [--heldout-percent P] [--by source|package]
                   Takes the first N records of ALL.csv (all by default) and
                   splits them into DIR/library/{train,heldout}.csv (label: the
                   0/1 library label) and DIR/log_size/{train,heldout}.csv
                   (label: ln Installed-Size), each with the fields id, package,
                   section, text, label. Whole source packages go to one side:
                   sources in the order of the SHA-256 of their names go to the
                   held-out side until it has P % (default 20) of the records.
                   Binary packages of one source share most of their text (a
                   library, its -dev and -doc packages), so a split by package
                   would score the held-out side on near-copies of training
                   documents. --by package splits package by package instead
                   (the same rule, each package its own group).
                   --section S also writes DIR/section-S/{train,heldout}.csv
                   on the same split, label 1 for the packages of section S
                   and 0 for the others (a rare section: imbalanced labels).

Usage:
  tools/make_package_corpus.py all build/bench/compare/all.csv
  tools/make_package_corpus.py split build/bench/compare/all.csv build/bench/compare/full
"""
import argparse
import csv
import glob
import hashlib
import math
import os
import subprocess
import sys

LISTS = "/var/lib/apt/lists"
LIBRARY_SECTIONS = {"libs", "libdevel", "oldlibs"}
ALL_FIELDS = ["id", "package", "section", "text", "label", "log_installed_size", "source"]


def read_list(path):
    """A list file's text, whatever apt compressed it with."""
    data = subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", path], check=True,
                          capture_output=True).stdout
    return data.decode("utf-8", errors="replace")


def stanzas(text):
    """Each stanza as a dict; continuation lines are kept with their leading space."""
    for block in text.split("\n\n"):
        fields, key = {}, None
        for line in block.split("\n"):
            if not line:
                continue
            if line[0] in " \t":
                if key is not None:
                    fields[key] += "\n" + line
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        if fields:
            yield fields


def clean_description(value):
    """The synopsis, then the long description: one leading space removed from
    each continuation line, and a lone '.' read as a blank line."""
    lines = value.split("\n")
    out = [lines[0].strip()]
    for line in lines[1:]:
        line = line[1:] if line.startswith(" ") else line
        out.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(out).strip()


def suite_key(path):
    """Release lists first, then -updates, -security and the like; then by name."""
    name = os.path.basename(path)
    suite = name.split("_dists_", 1)[-1].split("_", 1)[0]
    return ("-" in suite, name)


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def make_all(args):
    translations = {}
    paths = sorted(p for p in glob.glob(os.path.join(LISTS, "*_i18n_Translation-en*"))
                   if not p.endswith((".diff", "Index")))
    if not paths:
        sys.exit("make_package_corpus: no Translation-en file under " + LISTS +
                 " (run apt-get update -o Acquire::Languages=en)")
    for path in paths:
        for s in stanzas(read_list(path)):
            if "Package" in s and "Description-en" in s:
                key = (s["Package"], s.get("Description-md5", ""))
                translations.setdefault(key, s["Description-en"])
    packages = {}
    for path in sorted(glob.glob(os.path.join(LISTS, "*_Packages*")), key=suite_key):
        for s in stanzas(read_list(path)):
            name = s.get("Package")
            if not name or name in packages or "Installed-Size" not in s:
                continue
            description = translations.get((name, s.get("Description-md5", "")))
            if description is None and "\n" in s.get("Description", ""):
                description = s["Description"]  # lists that carry the long text themselves
            if description is None:
                continue
            text = clean_description(description)
            if not text:
                continue
            try:
                size = int(s["Installed-Size"])
            except ValueError:
                continue
            section = s.get("Section", "").split("/")[-1]
            source = s.get("Source", name).split()[0]
            packages[name] = (section, text, size, source)
    names = sorted(packages, key=lambda n: (sha(n), n))
    with open(args.out, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(ALL_FIELDS)
        for i, name in enumerate(names, 1):
            section, text, size, source = packages[name]
            label = 1 if section in LIBRARY_SECTIONS else 0
            out.writerow([i, name, section, text, label, "%.6f" % math.log(max(size, 1)), source])
    print(f"make_package_corpus: {len(names)} packages", file=sys.stderr)


def split(args):
    csv.field_size_limit(1 << 30)
    with open(args.all, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, rows = rows[0], rows[1:]
    if header != ALL_FIELDS:
        sys.exit(f"make_package_corpus: {args.all}: not a corpus made by 'all'")
    if args.docs:
        rows = rows[:args.docs]
    by_source = {}
    for r in rows:
        by_source.setdefault(r[6] if args.by == "source" else r[1], []).append(r)
    target = round(len(rows) * args.heldout_percent / 100)
    heldout_ids, count = set(), 0
    for source in sorted(by_source, key=lambda s: (sha("source " + s), s)):
        if count >= target:
            break
        heldout_ids.update(r[0] for r in by_source[source])
        count += len(by_source[source])
    labels = [("library", lambda r: r[4]), ("log_size", lambda r: r[5])]
    if args.section:
        labels.append(("section-" + args.section, lambda r: "1" if r[2] == args.section else "0"))
    for label, value in labels:
        os.makedirs(os.path.join(args.dir, label), exist_ok=True)
        for side in ("train", "heldout"):
            with open(os.path.join(args.dir, label, side + ".csv"), "w", newline="",
                      encoding="utf-8") as f:
                out = csv.writer(f, lineterminator="\n")
                out.writerow(["id", "package", "section", "text", "label"])
                for r in rows:
                    if (r[0] in heldout_ids) == (side == "heldout"):
                        out.writerow([r[0], r[1], r[2], r[3], value(r)])
    print(f"make_package_corpus: {len(rows) - count} training and {count} held-out documents "
          f"({len(by_source)} groups by {args.by})", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="step", required=True)
    a = sub.add_parser("all")
    a.add_argument("out")
    s = sub.add_parser("split")
    s.add_argument("all")
    s.add_argument("dir")
    s.add_argument("--docs", type=int, default=0)
    s.add_argument("--heldout-percent", type=float, default=20.0)
    s.add_argument("--by", choices=("source", "package"), default="source")
    s.add_argument("--section", default="")
    args = parser.parse_args()
    make_all(args) if args.step == "all" else split(args)


if __name__ == "__main__":
    main()
