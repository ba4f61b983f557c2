#!/usr/bin/python3
"""Many classes, side by side in one run: `result_classifier train` (classes,
one-vs-rest least squares) against scikit-learn's LogisticRegression
(multinomial) and LinearSVC (one-vs-rest), liblinear's `-s 0` (one-vs-rest L2
logistic regression) and `-s 4` (Crammer and Singer's multi-class SVM), and
fastText (softmax, word pairs), on Debian's package descriptions labelled by
section, and the class fit's time over the 0/1 fit's on the same documents;
then the held-out log-loss and Brier score of the probabilities of the
command (`score --probability`) and of scikit-learn's LogisticRegression,
alone and through CalibratedClassifierCV.

    bench/classes.py [--classes N] [--cv] [--out DIR]

The corpus is bench/compare's (tools/make_package_corpus.py all: every package
of apt's lists with an English description, made once by bench/peer_setup in
build/bench/compare/all.csv, which also installs the peers); the N largest
sections (default 10) are the
classes, numbered by size, and the other packages are left out. Whole source
packages go to one side: sources in the order of the SHA-256 of their names
are held out until the held-out side has 20 % of the records (as
make_package_corpus.py's split). Every method fits on the training side with
its defaults, no tuning by hand (--cv adds LogisticRegressionCV, multinomial,
C by 3-fold cross-validated accuracy on its 10 default values); its fit time
is wall time from its texts to its fitted model (features included; for the
command, the whole `train` run, reading the file included), with its CPU
time beside it (user and system, every thread: the command fits on 2
threads, liblinear on one, fastText on 2, scikit-learn on numpy's OpenBLAS
threads, one per core by default). liblinear and
fastText are run as bench/compare runs them (bench/peer_fits.py): liblinear on
unit-length TF-IDF written in libsvm format, its fit time the writing of that
file from the training CSV plus `liblinear-train`'s (the latter alone in the
note); fastText with compare_peers.py's options, its fit time the writing of
its text plus `fasttext supervised`'s (which saves a model of about 800 MB). Held-out accuracy and macro F1 are
computed here, by scikit-learn's metrics, for every method alike. The 0/1 fit
is `train` on the same training documents with label 1 for the largest class;
the last row is `train --loss logistic` on the classes (not a peer: its time
over the default fit's is printed).

The command is build/release/result_classifier or $RESULT_CLASSIFIER.
Everything printed is also written to DIR/results.txt (DIR:
build/bench/classes), with the commit, the date and the load average at the
start and at the end: the fit times are wall times on a shared machine, and
the ratios, measured in the one run, are the figures to compare.
"""
import argparse
import collections
import csv
import hashlib
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def log(out, line=""):
    print(line, flush=True)
    out.write(line + "\n")


def corpus(all_csv, classes):
    csv.field_size_limit(1 << 30)
    with open(all_csv, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    sizes = collections.Counter(r["section"] for r in rows)
    top = [s for s, _ in sorted(sizes.items(), key=lambda kv: (-kv[1], kv[0]))[:classes]]
    index = {s: i for i, s in enumerate(top)}
    kept = [r for r in rows if r["section"] in index]
    for r in kept:
        r["label"] = str(index[r["section"]])
    return kept, top


def split(rows, percent=20):
    by_source = collections.defaultdict(list)
    for r in rows:
        by_source[r["source"]].append(r)
    order = sorted(by_source, key=lambda s: hashlib.sha256(s.encode()).hexdigest())
    held, goal = set(), len(rows) * percent / 100
    count = 0
    for s in order:
        if count >= goal:
            break
        held.add(s)
        count += len(by_source[s])
    train = [r for r in rows if r["source"] not in held]
    heldout = [r for r in rows if r["source"] in held]
    return train, heldout


def write(path, rows, label=lambda r: r["label"]):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["id", "package", "section", "text", "label"])
        for r in rows:
            w.writerow([r["id"], r["package"], r["section"], r["text"], label(r)])


def command_fit(command, data, model, extra=()):
    """(wall seconds, CPU seconds, report) of `train`."""
    import peer_fits

    cpu = peer_fits.cpu_seconds()
    start = time.monotonic()
    run = subprocess.run([command, "train", "--data", data, model, *extra], capture_output=True,
                         text=True)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"bench/classes: train failed: {run.stderr}")
    return seconds, peer_fits.cpu_seconds() - cpu, run.stdout


def command_predict(command, model, heldout):
    """The predicted classes and each class's probability (score --probability)."""
    run = subprocess.run([command, "score", "--model", model, "--probability", heldout],
                         capture_output=True, text=True, check=True)
    header, *lines = run.stdout.splitlines()
    names = header.split(",")
    at = names.index("class")
    classes, probabilities = [], []
    for line in lines:
        fields = line.split(",")
        classes.append(int(float(fields[at])))
        probabilities.append([float(f) for f in fields[at + 1:]])
    return classes, probabilities


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--classes", type=int, default=10)
    parser.add_argument("--cv", action="store_true")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench", "classes"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    command = os.environ.get("RESULT_CLASSIFIER",
                             os.path.join(ROOT, "build", "release", "result_classifier"))
    all_csv = os.path.join(ROOT, "build", "bench", "compare", "all.csv")
    subprocess.run([os.path.join(ROOT, "bench", "peer_setup"), all_csv], check=True)

    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression, LogisticRegressionCV
    from sklearn.metrics import accuracy_score, f1_score, log_loss
    from sklearn.svm import LinearSVC

    import peer_fits

    rows, sections = corpus(all_csv, args.classes)
    train, heldout = split(rows)
    train_csv = os.path.join(args.out, "train.csv")
    heldout_csv = os.path.join(args.out, "heldout.csv")
    binary_csv = os.path.join(args.out, "train01.csv")
    write(train_csv, train)
    write(heldout_csv, heldout)
    write(binary_csv, train, lambda r: "1" if r["label"] == "0" else "0")
    truth = [int(r["label"]) for r in heldout]
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()

    with open(os.path.join(args.out, "results.txt"), "w") as out:
        log(out, f"bench/classes: commit {commit}{' (with uncommitted changes)' if dirty else ''}, "
                 f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} cores, "
                 f"load {load()}")
        log(out, f"corpus\t{len(rows)} package descriptions in the {len(sections)} largest "
                 f"sections ({', '.join(sections)}); {len(train)} training, {len(heldout)} held out")
        results = []
        calibration = []  # (name, log-loss, Brier score) of the held-out probabilities

        def probabilities(name, proba):
            proba = [list(p) for p in proba]
            brier = sum(sum((q - (c == t)) ** 2 for c, q in enumerate(p))
                        for p, t in zip(proba, truth)) / len(truth)
            calibration.append((name, log_loss(truth, proba, labels=list(range(len(sections)))),
                                brier))

        def report(name, seconds, cpu, predicted, note=""):
            predicted = [int(p) for p in predicted]
            acc = accuracy_score(truth, predicted)
            f1 = f1_score(truth, predicted, average="macro")
            results.append((name, seconds, cpu, acc, f1, note))
            print(f"  {name}: {seconds:.2f} s ({cpu:.2f} s CPU), accuracy {acc:.4f}, "
                  f"macro F1 {f1:.4f}", flush=True)

        model = os.path.join(args.out, "classes.trcmodel")
        seconds, cpu, text = command_fit(command, train_csv, model)
        chosen = [l for l in text.splitlines() if l.startswith("lambda\t") and "(" in l]
        predicted, proba = command_predict(command, model, heldout_csv)
        report("result_classifier train (classes)", seconds, cpu, predicted,
               chosen[0].replace("\t", " ") if chosen else "")
        probabilities("result_classifier train (classes, softmax of the temperature)", proba)

        texts = [r["text"] for r in train]
        labels = [int(r["label"]) for r in train]
        held_texts = [r["text"] for r in heldout]
        peers = [("scikit-learn LogisticRegression (multinomial, C=1)",
                  lambda: LogisticRegression(max_iter=1000)),
                 ("scikit-learn LinearSVC", lambda: LinearSVC())]
        if args.cv:
            peers.append(("scikit-learn LogisticRegressionCV (multinomial, C by 3-fold CV)",
                          lambda: LogisticRegressionCV(cv=3, max_iter=1000)))
        for name, make in peers:
            start, cpu = time.monotonic(), time.process_time()
            vectoriser = TfidfVectorizer()
            x = vectoriser.fit_transform(texts)
            fitted = make().fit(x, labels)
            seconds, cpu = time.monotonic() - start, time.process_time() - cpu
            note = f"C {fitted.C_[0]:.4g}" if hasattr(fitted, "C_") else ""
            held = vectoriser.transform(held_texts)
            report(name, seconds, cpu, fitted.predict(held), note)
            if hasattr(fitted, "predict_proba") and not args.cv:
                probabilities(name, fitted.predict_proba(held))
                calibrated = CalibratedClassifierCV(make(), cv=3).fit(x, labels)
                probabilities(name + " + CalibratedClassifierCV (sigmoid, 3 folds)",
                              calibrated.predict_proba(held))

        work = os.path.join(args.out, "work")
        for solver, name in ((0, "liblinear -s 0 (one-vs-rest L2 logistic), TF-IDF"),
                             (4, "liblinear -s 4 (Crammer-Singer), TF-IDF")):
            fit = peer_fits.liblinear(train_csv, heldout_csv, os.path.join(work, f"s{solver}"),
                                      solver)
            report(name, fit.seconds, fit.cpu_seconds, fit.predicted,
                   f"liblinear-train alone {fit.command_seconds:.2f} s")
        fit = peer_fits.fasttext(train_csv, heldout_csv, os.path.join(work, "fasttext"),
                                 labels=sorted(set(labels)))
        report("fastText, word pairs, 10 epochs, 2 threads", fit.seconds, fit.cpu_seconds,
               fit.predicted,
               f"fasttext supervised alone {fit.command_seconds:.2f} s")

        binary_seconds, binary_cpu, _ = command_fit(command, binary_csv, os.path.join(args.out, "b.trcmodel"))

        # The logistic loss on the classes: not a peer, its time set against
        # the default fit's.
        logistic_model = os.path.join(args.out, "classes-logistic.trcmodel")
        logistic_seconds, logistic_cpu, text = command_fit(command, train_csv, logistic_model,
                                                           ["--loss", "logistic"])
        chosen = [l for l in text.splitlines() if l.startswith("lambda\t") and "(" in l]
        predicted, proba = command_predict(command, logistic_model, heldout_csv)
        report("result_classifier train --loss logistic (classes)", logistic_seconds, logistic_cpu,
               predicted, chosen[0].replace("\t", " ") if chosen else "")
        probabilities("result_classifier train --loss logistic (classes)", proba)

        ours = results[0]
        peers_only = results[1:-1]
        best_acc = max(r[3] for r in peers_only)
        best_f1 = max(r[4] for r in peers_only)
        fastest = min(r[1] for r in peers_only)
        cheapest = min(r[2] for r in peers_only)
        log(out)
        log(out, f"{'method':<64} {'fit s':>7} {'CPU s':>7} {'accuracy':>8} {'macro F1':>8} "
                 f"{'acc - best':>10} {'F1 - best':>9} {'time / fastest':>14} "
                 f"{'CPU / least':>11}  note")
        for name, seconds, cpu, acc, f1, note in results:
            log(out, f"{name:<64} {seconds:>7.2f} {cpu:>7.2f} {acc:>8.4f} {f1:>8.4f} "
                     f"{acc - best_acc:>+10.4f} {f1 - best_f1:>+9.4f} {seconds / fastest:>14.2f} "
                     f"{cpu / cheapest:>11.2f}  {note}")
        log(out)
        log(out, f"best peer's accuracy {best_acc:.4f} "
                 f"({next(r[0] for r in peers_only if r[3] == best_acc)}), macro F1 {best_f1:.4f} "
                 f"({next(r[0] for r in peers_only if r[4] == best_f1)}); fastest peer "
                 f"{next(r[0] for r in peers_only if r[1] == fastest)} ({fastest:.2f} s), least "
                 f"CPU {next(r[0] for r in peers_only if r[2] == cheapest)} ({cheapest:.2f} s)")
        log(out, f"accuracy over the best peer's\t{ours[3] / best_acc:.4f}")
        log(out, f"macro_f1 over the best peer's\t{ours[4] / best_f1:.4f}")
        log(out, f"fit time over the fastest peer's\t{ours[1] / fastest:.3f}")
        log(out, f"CPU time over the least peer's\t{ours[2] / cheapest:.3f}")
        log(out, f"0/1 fit (label: the largest class) on the same documents\t{binary_seconds:.2f} s "
                 f"({binary_cpu:.2f} s CPU)")
        log(out, f"{len(sections)}-class fit over the 0/1 fit\t{ours[1] / binary_seconds:.2f} "
                 f"(CPU {ours[2] / binary_cpu:.2f})")
        log(out, f"the logistic classes' fit over the default's\t"
                 f"{results[-1][1] / ours[1]:.2f}")
        log(out)
        log(out, f"{'held-out probabilities':<72} {'log-loss':>8} {'Brier':>8}")
        for name, loss, brier in calibration:
            log(out, f"{name:<72} {loss:>8.4f} {brier:>8.4f}")
        log(out, f"load at the end {load()}")


if __name__ == "__main__":
    main()
