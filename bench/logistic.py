#!/usr/bin/python3
"""The losses of `result_classifier train` on imbalanced 0/1 labels, side by side.

For each label (a rare Debian section as the positive class: under 5 % of the
package descriptions; and the balanced library label as a check), on the split
of tools/make_package_corpus.py (whole source packages on one side, 20 % held
out), in one run:

  - `result_classifier train --loss squared|logistic|auto`, then `score
    --probability` on the held-out side: fit time (wall, features included),
    held-out ROC AUC, log-loss and Brier score of the probabilities (Platt's
    sigmoid for least squares, the sigmoid of the decision value for the
    logistic loss);
  - scikit-learn on TfidfVectorizer's defaults: LogisticRegression (C = 1),
    the same calibrated by CalibratedClassifierCV (Platt's sigmoid, 3 folds),
    and LogisticRegressionCV (C by 3-fold CV on held-out AUC), with the same
    figures;
  - liblinear `-s 0` (L2 logistic regression, `-B 1`) on unit-length TF-IDF,
    scored and given probabilities by `liblinear-predict -b 1`, and fastText
    (`supervised`, word pairs, 10 epochs, 2 threads), its probabilities from
    `predict-prob`: both run as bench/compare runs them (bench/peer_fits.py),
    their fit time the writing of their input file from the training CSV
    plus their training command's (the latter alone in the note).

Two tables per label: the fit time (wall, and CPU: user and system, every
thread) and the held-out AUC, then the
probabilities' log-loss and Brier score; each row is also given against the
fastest and the best peer's figures of the same run, and the probabilities
against CalibratedClassifierCV's.

Usage:
  bench/logistic.py [--sections science,games] [--docs N]

The corpus is bench/compare's (build/bench/compare/all.csv, made once by
bench/peer_setup, which also installs the peers). Everything printed also goes
to build/bench/logistic/results.txt, with the commit, the date and the load
average at the start and at the end: the fit times are wall times on a shared
machine, the ratios are measured in the one run.
"""
import argparse
import csv
import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build", "bench", "logistic")
ALL = os.path.join(ROOT, "build", "bench", "compare", "all.csv")
TOOL = os.path.join(ROOT, "tools", "make_package_corpus.py")
PRINTED = []


def say(line=""):
    print(line, flush=True)
    PRINTED.append(line)


def read_csv(path):
    csv.field_size_limit(1 << 30)
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))[1:]
    return [r[3] for r in rows], [float(r[4]) for r in rows]


def roc_auc(labels, scores):
    """The probability that a 1 scores above a 0 (ties count half)."""
    order = sorted(range(len(scores)), key=lambda i: scores[i])
    ranks = [0.0] * len(scores)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and scores[order[j + 1]] == scores[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1
        i = j + 1
    ones = sum(1 for y in labels if y == 1)
    zeros = len(labels) - ones
    rank_sum = sum(r for r, y in zip(ranks, labels) if y == 1)
    return (rank_sum - ones * (ones + 1) / 2) / (ones * zeros)


def log_loss(labels, probabilities):
    total = 0.0
    for y, p in zip(labels, probabilities):
        p = min(max(p, 1e-15), 1 - 1e-15)
        total -= math.log(p) if y == 1 else math.log1p(-p)
    return total / len(labels)


def brier(labels, probabilities):
    return sum((p - y) ** 2 for y, p in zip(labels, probabilities)) / len(labels)


def figures(labels, scores, probabilities):
    return {"auc": roc_auc(labels, scores), "log_loss": log_loss(labels, probabilities),
            "brier": brier(labels, probabilities)}


def command(rc, loss, train, heldout, work):
    import peer_fits

    model = os.path.join(work, "model-" + loss)
    cpu = peer_fits.cpu_seconds()
    start = time.monotonic()
    trained = subprocess.run([rc, "train", model, "--data", train, "--loss", loss],
                             capture_output=True, text=True)
    seconds, cpu = time.monotonic() - start, peer_fits.cpu_seconds() - cpu
    if trained.returncode != 0:
        sys.exit(f"bench/logistic: train --loss {loss} failed: {trained.stderr}")
    with open(os.path.join(work, "report-" + loss + ".txt"), "w") as f:
        f.write(trained.stdout)
    scored = subprocess.run([rc, "score", "--model", model, "--probability", heldout],
                            capture_output=True, text=True, check=True)
    rows = list(csv.reader(scored.stdout.splitlines()))[1:]
    report = dict(line.split("\t", 1) for line in trained.stdout.splitlines() if "\t" in line)
    note = report.get("loss", "squared").split(" (")[0] + ", lambda " + report["lambda"].split()[0]
    return seconds, cpu, [float(r[2]) for r in rows], [float(r[3]) for r in rows], note


CALIBRATED = "sklearn LR + CalibratedClassifierCV"


def sklearn_rows(train_texts, train_labels, heldout_texts):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.linear_model import LogisticRegression, LogisticRegressionCV

    peers = {
        "sklearn LogisticRegression": lambda: LogisticRegression(max_iter=1000),
        CALIBRATED: lambda: CalibratedClassifierCV(
            LogisticRegression(max_iter=1000), method="sigmoid", cv=3),
        "sklearn LogisticRegressionCV (AUC)": lambda: LogisticRegressionCV(
            Cs=10, cv=3, scoring="roc_auc", max_iter=1000),
    }
    out = {}
    for name, make in peers.items():
        start, cpu = time.monotonic(), time.process_time()
        vectorizer = TfidfVectorizer()
        x = vectorizer.fit_transform(train_texts)
        model = make().fit(x, train_labels)
        seconds, cpu = time.monotonic() - start, time.process_time() - cpu
        probabilities = model.predict_proba(vectorizer.transform(heldout_texts))[:, 1]
        note = f"C {model.C_[0]:.4g}" if hasattr(model, "C_") else ""
        out[name] = (seconds, cpu, list(probabilities), list(probabilities), note)
    return out


def peer_rows(train, heldout, work):
    import peer_fits

    ll = peer_fits.liblinear(train, heldout, os.path.join(work, "liblinear"), 0, probability=True)
    ft = peer_fits.fasttext(train, heldout, os.path.join(work, "fasttext"), labels=[0.0, 1.0])
    out = {}
    for name, fit, tool in (("liblinear -s 0 (-b 1)", ll, "liblinear-train"),
                            ("fastText (predict-prob)", ft, "fasttext supervised")):
        one = list(fit.probabilities[1.0])
        out[name] = (fit.seconds, fit.cpu_seconds, one, one,
                     f"{tool} alone {fit.command_seconds:.2f} s")
    return out


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sections", default="science,games")
    parser.add_argument("--docs", type=int, default=0)
    args = parser.parse_args()
    rc = os.environ.get("RESULT_CLASSIFIER", os.path.join(ROOT, "build", "release",
                                                           "result_classifier"))
    os.makedirs(OUT, exist_ok=True)
    subprocess.run([os.path.join(ROOT, "bench", "peer_setup"), ALL], check=True)
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    say(f"bench/logistic: commit {commit}{' (with uncommitted changes)' if dirty else ''}, "
        f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} cores, "
        f"load {load()}")
    labels = ["section-" + s for s in args.sections.split(",") if s] + ["library"]
    for label in labels:
        split = os.path.join(OUT, "split")
        section = label[len("section-"):] if label.startswith("section-") else ""
        subprocess.run([sys.executable, TOOL, "split", ALL, split, "--docs", str(args.docs),
                        "--section", section], check=True, capture_output=True)
        train = os.path.join(split, label, "train.csv")
        heldout = os.path.join(split, label, "heldout.csv")
        train_texts, train_labels = read_csv(train)
        heldout_texts, heldout_labels = read_csv(heldout)
        share = 100 * sum(train_labels) / len(train_labels)
        say()
        say(f"{label}: {len(train_labels)} training documents ({share:.2f} % positive), "
            f"{len(heldout_labels)} held out ({100 * sum(heldout_labels) / len(heldout_labels):.2f} %)")
        work = os.path.join(OUT, "work", label)
        os.makedirs(work, exist_ok=True)
        rows = {}
        for loss in ("squared", "logistic", "auto"):
            rows[f"result_classifier --loss {loss}"] = command(rc, loss, train, heldout, work)
        peers = sklearn_rows(train_texts, train_labels, heldout_texts)
        peers.update(peer_rows(train, heldout, work))
        rows.update(peers)
        judged = {name: figures(heldout_labels, r[2], r[3]) for name, r in rows.items()}
        best = {"auc": max(judged[p]["auc"] for p in peers),
                "log_loss": min(judged[p]["log_loss"] for p in peers),
                "brier": min(judged[p]["brier"] for p in peers)}
        fastest = min(rows[p][0] for p in peers)
        cheapest = min(rows[p][1] for p in peers)
        calibrated = judged[CALIBRATED]
        say(f"{'method':38} {'fit_s':>7} {'cpu_s':>7} {'t/fastest':>9} {'cpu/least':>9} "
            f"{'auc':>8} {'auc-best':>9}  note")
        for name, (seconds, cpu, _, _, note) in rows.items():
            f = judged[name]
            say(f"{name:38} {seconds:7.2f} {cpu:7.2f} {seconds / fastest:9.2f} "
                f"{cpu / cheapest:9.2f} {f['auc']:8.4f} {f['auc'] - best['auc']:+9.4f}  {note}")
        say(f"{'probabilities':38} {'log_loss':>9} {'brier':>8} {'ll/best':>8} {'brier/best':>10} "
            f"{'ll/calib':>8} {'brier/calib':>11}")
        for name in rows:
            f = judged[name]
            say(f"{name:38} {f['log_loss']:9.5f} {f['brier']:8.5f} "
                f"{f['log_loss'] / best['log_loss']:8.3f} {f['brier'] / best['brier']:10.3f} "
                f"{f['log_loss'] / calibrated['log_loss']:8.3f} "
                f"{f['brier'] / calibrated['brier']:11.3f}")
    say()
    say(f"load at the end {load()}")
    with open(os.path.join(OUT, "results.txt"), "w") as f:
        f.write("\n".join(PRINTED) + "\n")


if __name__ == "__main__":
    main()
