#!/usr/bin/env python3
"""Scores documents with a model file written by `result_classifier export`.

Needs Python 3 and numpy. Usage: score_with_model.py MODEL DOCUMENTS.csv
(text in field 3, a header record first); prints one score per document.
"""
import csv
import hashlib
import json
import re
import struct
import sys

import numpy as np


def load_model(path):
    data = open(path, "rb").read()
    if len(data) < 48 or data[:8] != b"TRCMODEL":
        raise ValueError(f"{path}: not a result_classifier model file")
    if hashlib.sha256(data[:-32]).digest() != data[-32:]:
        raise ValueError(f"{path}: checksum does not match (damaged or truncated)")
    (length,) = struct.unpack_from("<Q", data, 8)
    header = json.loads(data[16:16 + length])
    if header["format"] != "result_classifier model" or header["version"] != 1:
        raise ValueError(f"{path}: unknown format or version")
    m, k = header["terms"], header["components"]

    def array(name):
        a = header["arrays"][name]
        return np.frombuffer(data, dtype="<f8", count=a["count"], offset=a["offset"])

    v = header["vocabulary"]
    terms = data[v["offset"]:v["offset"] + v["bytes"]].decode("utf-8").split("\n")[:-1]
    return {
        "index": {term: t for t, term in enumerate(terms)},
        "idf": array("idf"),
        "basis": array("basis").reshape(m, k),  # U_k, one row per term
        "sigma": array("sigma"),
        "theta": array("theta"),  # bias first
        "stop_words": set(header["stop_words"]),
    }


# A word is a run of letters after lower-casing (close to the command's
# Unicode 13.0 rule; scripts with combining marks may differ).
WORD = re.compile(r"[^\W\d_]+")


def features(model, text):
    counts = {}
    for word in WORD.findall(text.lower()):
        t = model["index"].get(word)
        if t is not None and word not in model["stop_words"]:
            counts[t] = counts.get(t, 0) + 1
    f = np.zeros(model["basis"].shape[1])
    for t, count in counts.items():  # f = U_kᵀ (idf ⊙ counts)
        f += (model["idf"][t] * count) * model["basis"][t]
    return f


def score(model, text):
    theta = model["theta"]
    return theta[0] + features(model, text) @ theta[1:]


if __name__ == "__main__":
    model = load_model(sys.argv[1])
    with open(sys.argv[2], newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))
    for record in records[1:] if len(records) > 1 else records:
        print(repr(float(score(model, record[3]))))
