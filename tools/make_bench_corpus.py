#!/usr/bin/env python3
"""Makes training files for the benchmarks in bench/.

Two sources, both written as a training CSV with a header record: fields
id, source, length, text (field 3) and label (field 4, 0 or 1).

  synthetic  Words drawn from a Zipf distribution over a made-up vocabulary.
             Deterministic from --seed. Every vocabulary word occurs at least
             once, so the file has exactly --vocab distinct counted words (no
             generated word is a stop word: each holds a q, z or j, which no
             stop word does). Words are set in sentences: the first word
             capitalised, commas now and then, a full stop, and a line break
             between paragraphs, so the CSV writer quotes most texts.
  real       Text that exists on a Debian machine: package descriptions
             (apt-cache dumpavail), the licences in /usr/share/common-licenses,
             /usr/share/doc/*/copyright and the gzip'd manual pages under
             /usr/share/man. Sources are taken in sorted order, round robin
             over the four kinds, until --docs documents are collected; a
             document is cut to --max-bytes. Label 1 marks licence and
             copyright texts. Deterministic for a given machine.

Usage:
  tools/make_bench_corpus.py synthetic --docs 2000 --vocab 20000 --words 250 --seed 1 > m.csv
  tools/make_bench_corpus.py real --docs 200 > s.csv
"""
import argparse
import bisect
import csv
import glob
import gzip
import itertools
import os
import random
import subprocess
import sys

import make_example_corpus  # beside this file: the Debian package list reader

CONSONANTS = "bcdfghklmnprstvw"
MARKED = "qzj"
VOWELS = "aeiou"


def make_vocabulary(rng, size):
    """`size` distinct lower-case words, each holding one of q, z, j."""
    words, seen = [], set()
    while len(words) < size:
        syllables = rng.randint(2, 4)
        parts = [rng.choice(CONSONANTS) + rng.choice(VOWELS) for _ in range(syllables)]
        marked = rng.randrange(syllables)
        parts[marked] = rng.choice(MARKED) + parts[marked][1]
        word = "".join(parts)
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def synthetic(args, out):
    rng = random.Random(args.seed)
    vocab = make_vocabulary(rng, args.vocab)
    # Zipf: rank r (from 1) has weight 1 / r^s.
    cumulative = list(itertools.accumulate(1.0 / (r ** args.zipf) for r in range(1, args.vocab + 1)))
    total = cumulative[-1]
    docs = []
    for _ in range(args.docs):
        length = rng.randint(max(1, args.words // 2), max(1, args.words * 3 // 2))
        docs.append([bisect.bisect_left(cumulative, rng.random() * total) for _ in range(length)])
    # Every word at least once: word i goes into document i mod N.
    for i in range(args.vocab):
        doc = docs[i % args.docs]
        doc.insert(rng.randrange(len(doc) + 1), i)
    # A label with some signal: the share of even-ranked words among the rare ones.
    for d, doc in enumerate(docs):
        rare = [i for i in doc if i >= 50]
        even = sum(1 for i in rare if i % 2 == 0)
        label = 1 if rare and even * 2 > len(rare) else 0
        out.writerow([d, "synthetic", len(doc), render(rng, [vocab[i] for i in doc]), label])


def render(rng, words):
    """Sentences of 5 to 15 words, paragraphs of 3 to 6 sentences."""
    text, i, sentence_count = [], 0, 0
    while i < len(words):
        n = rng.randint(5, 15)
        sentence = words[i:i + n]
        i += n
        sentence[0] = sentence[0].capitalize()
        for j in range(1, len(sentence) - 1):
            if rng.random() < 0.08:
                sentence[j] += ","
        sentence_count += 1
        text.append(" ".join(sentence) + ".")
        if i < len(words):
            text.append("\n\n" if sentence_count % rng.randint(3, 6) == 0 else " ")
    return "".join(text)


def package_descriptions():
    try:
        seen = {}
        for stanza in make_example_corpus.packages():
            if "Package" in stanza and "Description" in stanza:
                seen.setdefault(stanza["Package"], stanza["Description"])
    except (OSError, subprocess.CalledProcessError):
        return []
    return [("description", 0, (lambda t=seen[name]: t)) for name in sorted(seen)]


def read_text(path, opener=open):
    try:
        with opener(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return ""


def file_sources(pattern, kind, label, opener=open):
    paths = sorted(p for p in glob.glob(pattern, recursive=True) if os.path.isfile(p))
    return [(kind, label, (lambda p=p: read_text(p, opener))) for p in paths]


def real(args, out):
    kinds = [
        package_descriptions(),
        file_sources("/usr/share/common-licenses/*", "licence", 1),
        file_sources("/usr/share/doc/*/copyright", "copyright", 1),
        file_sources("/usr/share/man/**/*.gz", "manual", 0, gzip.open),
    ]
    # Round robin over the kinds, each taken at a stride that spreads the
    # documents over its whole sorted list
    per_kind = -(-args.docs // max(1, sum(1 for k in kinds if k)))
    # (then the rest of it, for when other kinds run short).
    picked = []
    for k in kinds:
        stride = max(1, len(k) // per_kind) if k else 1
        picked.append(k[::stride] + [x for i, x in enumerate(k) if i % stride])
    count = 0
    for group in itertools.zip_longest(*picked):
        if count >= args.docs:
            break
        for item in group:
            if item is None or count >= args.docs:
                continue
            kind, label, load = item
            text = load()[:args.max_bytes]
            if not text.strip():
                continue
            out.writerow([count, kind, len(text), text, label])
            count += 1
    if count < args.docs:
        print(f"make_bench_corpus: only {count} documents found", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="source", required=True)
    s = sub.add_parser("synthetic")
    s.add_argument("--docs", type=int, required=True)
    s.add_argument("--vocab", type=int, required=True)
    s.add_argument("--words", type=int, default=200, help="mean words per document")
    s.add_argument("--zipf", type=float, default=1.07, help="Zipf exponent")
    s.add_argument("--seed", type=int, default=1)
    r = sub.add_parser("real")
    r.add_argument("--docs", type=int, required=True)
    r.add_argument("--max-bytes", type=int, default=20000)
    args = parser.parse_args()
    if args.source == "synthetic" and (args.docs < 1 or args.vocab < 1):
        parser.error("--docs and --vocab must be at least 1")
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["id", "source", "length", "text", "label"])
    (synthetic if args.source == "synthetic" else real)(args, out)


if __name__ == "__main__":
    main()
