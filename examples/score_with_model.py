#!/usr/bin/env python3
"""Scores documents with a model file written by `result_classifier export`
(the LSI kind) or `result_classifier train` (kind "terms").

Needs Python 3 and numpy. Usage: score_with_model.py MODEL DOCUMENTS.csv
(- reads standard input). DOCUMENTS.csv has the training file's layout: a
header record, then records with the text in field 3 (counting from 0);
other fields, a label included, are not read, and blank lines are skipped.
Prints one score per record, in input order. A damaged model file, input
that is not UTF-8 and a record of fewer than 4 fields end the run with one
line on standard error and exit status 2.

The sums are the command's, in its order: where both find the same words,
the scores equal `result_classifier score --model` to the bit. The words are
Python's (str.lower(), then runs of [^\W\d_]), which differ from the
command's Unicode 13.0 rule in a few places: a capital dotted İ becomes i and
a combining dot, which splits the word ("İstanbul": "i", "stanbul"; the
command reads "istanbul"); a capital Σ ending a word becomes ς (the command:
σ); numerals that are not decimal digits, such as m², H₂O and ½, stay inside
words (the command splits there); letters added to Unicode after 13.0 are
letters only here. Combining marks separate words in both. Measured on 3,000
documents in 197 languages (pieces of the translations and manual pages of a
Debian 12 machine): the 18 with a capital İ scored differently, by up to
0.0011 on scores from -0.37 to 0.13; the other 2,982, 409 of them with
combining marks, scored the same to the bit.
"""
import csv
import hashlib
import io
import json
import math
import re
import struct
import sys


def fail(message):
    print(f"score_with_model.py: {message}", file=sys.stderr)
    sys.exit(2)


try:
    import numpy as np
except ImportError:
    fail("needs numpy (Debian: python3-numpy)")


def load_model(path):
    data = open(path, "rb").read()
    if len(data) < 48 or data[:8] != b"TRCMODEL":
        raise ValueError(f"{path}: not a result_classifier model file")
    if hashlib.sha256(data[:-32]).digest() != data[-32:]:
        raise ValueError(f"{path}: checksum does not match (damaged or truncated)")
    try:
        (length,) = struct.unpack_from("<Q", data, 8)
        header = json.loads(data[16:16 + length])
        if header["format"] != "result_classifier model" or header["version"] != 1:
            raise ValueError("unknown format or version")
        kind = header.get("kind", "lsi")
        if kind not in ("lsi", "terms"):
            raise ValueError(f"unknown kind {kind!r}")
        m, k = header["terms"], header["components"]

        def array(name, count):
            a = header["arrays"][name]
            if a["count"] != count or not 16 + length <= a["offset"] <= len(data) - 32 - 8 * count:
                raise ValueError(f"array {name} out of place")
            return np.frombuffer(data, dtype="<f8", count=count, offset=a["offset"])

        v = header["vocabulary"]
        terms = data[v["offset"]:v["offset"] + v["bytes"]].decode("utf-8").split("\n")[:-1]
        if len(terms) != m:
            raise ValueError(f"{len(terms)} vocabulary terms for {m}")
        model = {
            "kind": kind,
            "index": {term: t for t, term in enumerate(terms)},  # a pair: "word1 word2"
            "idf": array("idf", m),
            "basis": array("basis", m * k).reshape(m, k),  # one row per term
            "sigma": array("sigma", k),
            "stop_words": set(header["stop_words"]),
        }
        if kind == "lsi":  # the basis is U_k
            model["theta"] = array("theta", k + 1)  # bias first
            return model
        # terms: one weight per term, θ(1..) itself or the basis times θ(1..)
        theta = model["theta"] = array("theta", (k or m) + 1)
        weights = theta[1:] if k == 0 else np.zeros(m)
        for j in range(k):
            weights = weights + model["basis"][:, j] * theta[j + 1]
        model["weights"], model["normalise"] = weights, bool(header["normalise"])
        return model
    except (KeyError, TypeError, ValueError, struct.error) as e:
        raise ValueError(f"{path}: damaged model file ({e!s})") from None


# A word is a run of letters after lower-casing (the command's rule on
# ordinary text; see the differences above).
WORD = re.compile(r"[^\W\d_]+")


def features(model, text):
    counts = {}
    for word in WORD.findall(text.lower()):
        t = model["index"].get(word)
        if t is not None and word not in model["stop_words"]:
            counts[t] = counts.get(t, 0) + 1
    f = np.zeros(model["basis"].shape[1])
    for t, count in counts.items():  # f = U_kᵀ (idf ⊙ counts), in first-seen order
        f += (model["idf"][t] * count) * model["basis"][t]
    return f


def term_counts(model, text):
    """Term -> count: the known words and their pairs of adjacent known words
    (stop words left out first)."""
    counts, previous = {}, None
    for word in WORD.findall(text.lower()):
        if word in model["stop_words"]:
            continue
        t = model["index"].get(word)
        if t is not None:
            counts[t] = counts.get(t, 0) + 1
            p = None if previous is None else model["index"].get(previous + " " + word)
            if p is not None:
                counts[p] = counts.get(p, 0) + 1
        previous = None if t is None else word
    return counts


def score_terms(model, text):
    row = [(t, n * model["idf"][t]) for t, n in sorted(term_counts(model, text).items())]
    row = [(t, v) for t, v in row if v != 0]
    if model["normalise"]:
        squares = 0.0
        for _, v in row:
            squares += v * v
        if squares != 0:
            length = math.sqrt(squares)
            row = [(t, v / length) for t, v in row]
    h = model["theta"][0]  # θ₀ + Σ value·weight, by ascending term
    for t, v in row:
        h += v * model["weights"][t]
    return float(h)


def score(model, text):
    if model["kind"] == "terms":
        return score_terms(model, text)
    theta = model["theta"]
    h = theta[0]  # θ₀ + Σ θⱼ fⱼ, summed in the command's order
    for j, f in enumerate(features(model, text)):
        h += f * theta[j + 1]
    return float(h)


def read_texts(path):
    data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise ValueError(f"{path}: line {line}: byte 0x{data[e.start]:02X} is not UTF-8 "
                         "(save the file as UTF-8)") from None
    csv.field_size_limit(sys.maxsize)
    reader = csv.reader(io.StringIO(text, newline=""))
    records, first = [], 1
    try:
        for record in reader:
            if record and len(record) < 4:
                raise ValueError(f"{path}: line {first}: the record has {len(record)} fields, "
                                 "but at least 4 are needed: the text is field 3, counting from 0")
            if record:
                records.append(record[3])
            first = reader.line_num + 1
    except csv.Error as e:
        raise ValueError(f"{path}: line {first}: {e}") from None
    return records[1:] if len(records) > 1 else records


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: score_with_model.py MODEL DOCUMENTS.csv")
    try:
        model = load_model(sys.argv[1])
        texts = read_texts(sys.argv[2])
    except (OSError, ValueError) as e:
        fail(e)
    for text in texts:
        print(repr(score(model, text)))
