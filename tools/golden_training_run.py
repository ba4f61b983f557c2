#!/usr/bin/env python3
"""Computes, without the tool's code, what a training run must give on a small
corpus: the standard output and the bytes of both weight files. The end-to-end
test GoldenRunWithNonZeroLabels (cmd/train_result_classifiers/command_test.cc)
holds this script's output.

Usage: tools/golden_training_run.py    (prints the training file, the report,
data/clf.weights and data/tfidf.weights as hex)

The corpus is chosen so that every step can be done by hand:
  - every text has exactly one counted word (repeated, in mixed case, among
    stop words, digits and punctuation), and no two texts share it, so the
    vocabulary is those words in text order and the TF-IDF matrix X is
    diagonal: X[d][d] = ln((N + 1) / 2) * count(d), with N = 7 texts;
  - the counts are distinct, so the singular values are the diagonal sorted
    decreasingly. For a diagonal matrix dgesvd's Householder reflectors are
    all the identity (tau = 0), its bidiagonal QR has nothing to do (the
    off-diagonal is zero) and only the final sort swaps rows of Vᵀ: Vᵀ is a
    permutation matrix with entries +1 and 0. The script checks this against
    LAPACKE_dgesvd itself when liblapacke.so.3 can be loaded;
  - so the LSI feature i of text d is σᵢ when d holds the i-th largest count
    (i < 5) and 0 otherwise: 5 components, two texts with no feature, and the
    texts' order differs from the components' order.
The 800 passes of gradient ascent are then replayed with the operations in the
tool's documented order (sums left to right, no fused multiply-add), which
Python's floats do exactly.
"""
import ctypes
import ctypes.util
import math
import struct
from decimal import Decimal

ALPHA = 0.0001
LAMBDA = 6.0
PASSES = 800
COMPONENTS = 5

# (text, its one counted word, how often it occurs, label)
DOCS = [
    ("The apple, an Apple and APPLE: 3 of them? No, 33.", "apple", 3, "1"),
    ("birch 42 of the", "birch", 1, "-0.5"),
    ("Café café CAFÉ café; fify thickv amoungst", "café", 4, "0.25"),
    ("dune dune dune dune dune dune", "dune", 6, "2"),
    ("elm-elm", "elm", 2, "1.5"),
    ("fern FERN fern fern fern", "fern", 5, "-1"),
    ("grape grape grape grape grape grape grape, above all", "grape", 7, "0.75"),
]


def training_file():
    rows = ["id,source,kind,text,label"]
    for i, (text, _, _, label) in enumerate(DOCS):
        rows.append(f'{i},golden,doc,"{text}",{label}')
    return "\n".join(rows) + "\n"


def check_with_dgesvd(diagonal, sigma, vt):
    """Runs dgesvd('N', 'S') on diag(diagonal) and compares Σ and Vᵀ bit for bit."""
    path = ctypes.util.find_library("lapacke")
    if path is None:
        return "not checked: liblapacke not found"
    lapacke = ctypes.CDLL(path)
    n = len(diagonal)
    a = (ctypes.c_double * (n * n))(*[diagonal[i] if i == j else 0.0
                                      for j in range(n) for i in range(n)])
    s = (ctypes.c_double * n)()
    u = (ctypes.c_double * 1)()
    v = (ctypes.c_double * (n * n))()
    superb = (ctypes.c_double * n)()
    col_major = 102
    info = lapacke.LAPACKE_dgesvd(col_major, ctypes.c_char(b"N"), ctypes.c_char(b"S"), n, n, a,
                                  n, s, u, 1, v, n, superb)
    assert info == 0, info
    assert list(s) == sigma, (list(s), sigma)
    got = [[v[i + d * n] for d in range(n)] for i in range(n)]
    assert got == vt, got
    return "checked against LAPACKE_dgesvd"


def json_number(v):
    """The shortest round-trip form in JSON notation (plain for 1e-6 <= |v| < 1e21)."""
    if v == 0:
        return "-0" if math.copysign(1, v) < 0 else "0"
    _, digit_tuple, exp = Decimal(repr(abs(v))).normalize().as_tuple()
    digits = "".join(map(str, digit_tuple))
    point = len(digits) + exp  # the decimal point sits after this many digits
    if 1e-6 <= abs(v) < 1e21:
        if point <= 0:
            text = "0." + "0" * -point + digits
        elif point >= len(digits):
            text = digits + "0" * (point - len(digits))
        else:
            text = digits[:point] + "." + digits[point:]
    else:
        e = point - 1
        text = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + \
            ("e+" if e >= 0 else "e-") + str(abs(e))
    return ("-" if v < 0 else "") + text


def main():
    n = len(DOCS)
    weight = math.log((n + 1) / 2)
    diagonal = [weight * float(count) for _, _, count, _ in DOCS]
    order = sorted(range(n), key=lambda d: -diagonal[d])  # the texts by decreasing σ
    sigma = [diagonal[d] for d in order]
    vt = [[1.0 if d == order[i] else 0.0 for d in range(n)] for i in range(n)]
    checked = check_with_dgesvd(diagonal, sigma, vt)

    k = min(COMPONENTS, n)
    examples = [[sigma[i] * vt[i][d] for i in range(k)] for d in range(n)]
    labels = [float(label) for _, _, _, label in DOCS]

    theta = [0.0] * (k + 1)
    for _ in range(PASSES):
        residual = []
        for x, y in zip(examples, labels):
            h = theta[0]
            for j in range(k):
                h += x[j] * theta[j + 1]
            residual.append(y - h)
        nxt = []
        for j in range(k + 1):
            g = 0.0
            if j == 0:
                for r in residual:
                    g += r
            else:
                for x, r in zip(examples, residual):
                    g += x[j - 1] * r
                g -= LAMBDA * theta[j]
            nxt.append(theta[j] + ALPHA * g)
        assert all(math.isfinite(t) for t in nxt)
        theta = nxt

    model = "h(\u03b8,x) = " + "%.3f" % theta[0] + " + " + " + ".join(
        "%.5f(x[%d])" % (theta[j], j) for j in range(1, k + 1))
    report = ("Training:\n\tModel: Logistic (Binary) Classification\n"
              "\tOptimization Method: Batch Gradient Ascent\n"
              f"\tTraining Examples: {n}\n\tFeatures: {k}\n"
              "\tLearning Rate \u03b1: 0.0001\n\tRegularization Parameter \u03bb: 6\n...\n\n"
              f"Training Completed.\n{model}\n\nModel saved.\n")
    clf = "[" + ",".join(json_number(t) for t in theta) + "]"
    tfidf = struct.pack("<3q", n, n, n) + struct.pack(f"<{n}d", *([weight] * n))

    print("# singular values and Vᵀ:", checked)
    print("# training file:")
    print(training_file(), end="")
    print("# standard output:")
    print(report, end="")
    print("# data/clf.weights:")
    print(clf)
    print("# data/tfidf.weights:")
    print(tfidf.hex())


if __name__ == "__main__":
    main()
