#!/usr/bin/env python3
"""Scoring throughput: Model.score on one large batch against the command.

    PYTHONPATH=build/release/python python3 python/bench/score_throughput.py [--build build/release] [--megabytes 64]

Trains on the example corpus and exports the model (in a scratch directory),
then scores the same texts, repeated to about --megabytes of text, three ways,
in rounds that interleave them, best of --runs each: `result_classifier score
--model` on them as a CSV file (output to /dev/null); Model.score on a list
of str, made afresh for every round (untimed) so that their conversion to
UTF-8 is timed; and Model.score on a list of bytes. Prints MB of text per
second of wall and of CPU time, and the ratio to the command.
"""

import argparse
import csv
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# Texts whose UTF-8 has many multi-byte characters.
SCRIPTS = [
    "Βιβλιοθήκη για ανάλυση κειμένου, library for text analysis",
    "Библиотека для обработки текста и игры для рабочего стола",
    "中文文本处理库，日本語の文書を解析するライブラリ",
    "हिन्दी पाठ संसाधन के लिए पुस्तकालय और उपकरण",
    "مَكْتَبَةٌ لِمُعَالَجَةِ النُّصُوصِ وَالْأَلْعَابِ",
    "Emoji 📚 between 🎉 words of a library 👩‍💻 for games",
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    parser.add_argument("--megabytes", type=float, default=64)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import result_classifier

    trainer = os.path.join(args.build, "train_result_classifiers")
    companion = os.path.join(args.build, "result_classifier")
    with tempfile.TemporaryDirectory() as scratch:
        os.mkdir(os.path.join(scratch, "data"))
        corpus = os.path.join(SOURCE, "examples", "data", "pair_output_1.csv")
        shutil.copy(corpus, os.path.join(scratch, "data"))
        subprocess.run([trainer], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([companion, "export", "m.trcmodel"], cwd=scratch, check=True)
        model = result_classifier.load(os.path.join(scratch, "m.trcmodel"))

        with open(corpus, newline="", encoding="utf-8") as f:
            records = list(csv.reader(f))[1:]
        for name, once in (("example corpus (English)", [r[3].encode() for r in records]),
                           ("texts in many scripts", [t.encode() for t in SCRIPTS])):
            measure(args, model, companion, scratch, name, once)


def measure(args, model, companion, scratch, name, once):
    """Prints the throughputs of the three ways on `once` repeated to --megabytes."""
    size_once = sum(len(t) for t in once)
    copies = max(1, int(args.megabytes * 1e6 / size_once))
    texts = once * copies
    size = size_once * copies
    documents = os.path.join(scratch, "documents.csv")
    with open(documents, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["package", "version", "section", "text", "label"])
        for i, t in enumerate(texts):
            out.writerow([f"p{i}", "1", "s", t.decode(), "0"])

    def command():
        with open(os.devnull, "wb") as sink:
            subprocess.run([companion, "score", "--model", os.path.join(scratch, "m.trcmodel"),
                            documents], check=True, stdout=sink)

    def from_str():
        fresh = [t.decode() for t in texts]
        return lambda: model.score(fresh)

    def from_bytes():
        return lambda: model.score(texts)

    def timed(run, child):
        """Wall and CPU seconds of run(); CPU of the child process for the command."""
        usage = resource.RUSAGE_CHILDREN if child else resource.RUSAGE_SELF
        before = resource.getrusage(usage)
        start = time.perf_counter()
        run()
        wall = time.perf_counter() - start
        after = resource.getrusage(usage)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return wall, cpu

    # Rounds interleave the three, so that load from elsewhere falls on all.
    best = {"command": [], "str": [], "bytes": []}
    for _ in range(args.runs):
        best["command"].append(timed(command, True))
        best["str"].append(timed(from_str(), False))
        best["bytes"].append(timed(from_bytes(), False))
    print(f"{name}: {len(texts)} documents, {size / 1e6:.1f} MB of text, model of "
          f"{model.vocabulary_size} terms, best of {args.runs} (wall and CPU time)")
    base_wall = min(w for w, _ in best["command"])
    base_cpu = min(c for _, c in best["command"])
    names = {"command": "command (CSV in, CSV out) ", "str": "Model.score(list of str)  ",
             "bytes": "Model.score(list of bytes)"}
    for key, name in names.items():
        wall = min(w for w, _ in best[key])
        cpu = min(c for _, c in best[key])
        print(f"{name}  wall {size / wall / 1e6:6.1f} MB/s ({base_wall / wall:.2f}x)"
              f"  CPU {size / cpu / 1e6:6.1f} MB/s ({base_cpu / cpu:.2f}x the command)")


if __name__ == "__main__":
    main()
