#!/usr/bin/env python3
"""Fit time: result_classifier.fit from Python against the C++ fit, same rows, same options.

    PYTHONPATH=build/release/python python3 python/bench/fit_speed.py [FILE] [--build build/release]
        [--runs 3] [--repeat N] [--ngrams 1|2] [--lambda L] [--components K] [--no-normalise]

The C++ side is bench_term_model (configure with -DTRC_BUILD_BENCH=ON): it
reads FILE with the trainer's reader, keeps the records its hash does not
hold out (80 %) and fits them with termmodel::FitTermModel, printing its
wall time. The Python side reads FILE with the csv module (text in field 3,
label in field 4), keeps the same records and calls result_classifier.fit on
a list of str with the same options; the time includes turning the str into
UTF-8. The two reports (documents, vocabulary, nonzeros, λ, training R²)
must agree, or the two did not fit the same data. Runs alternate, best of
--runs each. Without FILE: the example corpus repeated --repeat times (ids
made distinct), written to a scratch file.
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
MASK = (1 << 64) - 1


def held(r):
    """bench_term_model's hold-out rule for record r (0-based)."""
    h = (r * 0x9E3779B97F4A7C15 + 12345) & MASK
    h ^= h >> 29
    h = (h * 0xBF58476D1CE4E5B9) & MASK
    h ^= h >> 32
    return h % 5 == 0


def report_lines(text):
    """The figures both reports print, for comparing the two fits."""
    keep = ("documents", "words", "pairs", "nonzeros", "components", "lambda", "train_r2")
    return {line.split("\t")[0]: line.split("\t")[1] for line in text.splitlines()
            if line.split("\t")[0] in keep and "\t" in line}


def repeated_example(path, repeat):
    with open(os.path.join(SOURCE, "examples", "data", "pair_output_1.csv"), newline="",
              encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(rows[0])
        for k in range(repeat):
            for row in rows[1:]:
                out.writerow([f"{row[0]}-{k}"] + row[1:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file", nargs="?")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=100)
    parser.add_argument("--ngrams", type=int)
    parser.add_argument("--lambda", dest="lam", type=float)
    parser.add_argument("--components", type=int)
    parser.add_argument("--no-normalise", action="store_true")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import numpy as np

    import result_classifier

    bench = os.path.join(args.build, "bench", "bench_term_model")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: configure with -DTRC_BUILD_BENCH=ON and build bench_term_model")
    command_options, options = [], {}
    if args.ngrams is not None:
        command_options += ["--ngrams", str(args.ngrams)]
        options["ngrams"] = args.ngrams
    if args.lam is not None:
        command_options += ["--lambda", repr(args.lam)]
        options["lambda_"] = args.lam
    if args.components is not None:
        command_options += ["--components", str(args.components)]
        options["components"] = args.components
    if args.no_normalise:
        command_options.append("--no-normalise")
        options["normalise"] = False

    with tempfile.TemporaryDirectory() as scratch:
        path = args.file
        if path is None:
            path = os.path.join(scratch, "corpus.csv")
            repeated_example(path, args.repeat)
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            records = list(csv.reader(f))[1:]
        kept = [r for i, r in enumerate(records) if not held(i)]
        texts = [r[3] for r in kept]
        labels = np.array([float(r[4]) for r in kept])
        size = sum(len(t.encode("utf-8", "surrogateescape")) for t in texts)
        print(f"corpus\t{path}: {len(records)} records, fitting {len(texts)} ({size / 1e6:.1f} MB of text)")
        print(f"options\t{' '.join(command_options) or '(defaults)'}")

        cxx, python = [], []
        for _ in range(args.runs):
            out = subprocess.run([bench, path, *command_options], capture_output=True, text=True,
                                 check=True).stdout
            cxx.append(float(re.search(r"^fit_seconds\t([0-9.]+) wall", out, re.M).group(1)))
            cxx_report = report_lines(out)
            start = time.perf_counter()
            model = result_classifier.fit(texts, labels, **options)
            python.append(time.perf_counter() - start)
            python_report = report_lines(model.report["text"])
        if cxx_report != python_report:
            print("the two fits differ:")
            for name in sorted(set(cxx_report) | set(python_report)):
                print(f"  {name}\tC++ {cxx_report.get(name)}\tPython {python_report.get(name)}")
        else:
            print("same fit\t" + ", ".join(f"{k} {v}" for k, v in python_report.items()))
        print(f"C++ fit\t{min(cxx):.3f} s (runs: {', '.join(f'{t:.3f}' for t in cxx)})")
        print(f"Python fit\t{min(python):.3f} s (runs: {', '.join(f'{t:.3f}' for t in python)})")
        print(f"ratio\t{min(python) / min(cxx):.3f} (Python / C++)")


if __name__ == "__main__":
    main()
