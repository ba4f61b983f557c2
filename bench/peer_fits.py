"""liblinear and fastText fitted and scored from Python, for bench/classes.py
and bench/logistic.py: on the same files as bench/compare gives them
(compare_peers.py's unit-length TF-IDF in libsvm format, and its fastText
text and options), so that every bench judges the same peers.

Both take a training and a held-out CSV (text in field 3, label in field 4)
and a working directory, and return a Fit:

  seconds          the fit's wall time as bench/compare counts it: reading the
                   training CSV and writing the peer's input file (TF-IDF
                   included for liblinear), then the peer's training command
  command_seconds  the training command alone
  cpu_seconds      the CPU time (user and system, every thread) of the same
                   steps: what the fit costs on a machine shared with others
  predicted        the predicted label of each held-out record (a float)
  probabilities    a dict from each label to its probabilities over the
                   held-out records (liblinear with probability=True, fastText
                   for labels 0/1), else None

The peers are Debian's liblinear-tools and fasttext (bench/peer_setup
installs them).
"""
import collections
import os
import resource
import subprocess
import time

import numpy as np

import compare_peers

Fit = collections.namedtuple("Fit", "seconds command_seconds cpu_seconds predicted probabilities")


def cpu_seconds():
    """The CPU time of this process's children that have ended."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return children.ru_utime + children.ru_stime


def timed_run(args, **kwargs):
    """Runs ARGS; its wall seconds."""
    start = time.monotonic()
    subprocess.run(args, check=True, **kwargs)
    return time.monotonic() - start


def liblinear(train, heldout, work, solver, probability=False):
    """liblinear-train -s SOLVER -B 1, then liblinear-predict (-b 1 for
    probabilities: the logistic solvers only)."""
    os.makedirs(work, exist_ok=True)
    features, features_cpu = compare_peers.libsvm_files(train, heldout, work)
    model = os.path.join(work, "model")
    cpu = cpu_seconds()
    command = timed_run(["liblinear-train", "-q", "-s", str(solver), "-B", "1",
                         os.path.join(work, "train.svm"), model], stdout=subprocess.DEVNULL)
    cpu = cpu_seconds() - cpu + features_cpu
    predictions = os.path.join(work, "predictions")
    subprocess.run(["liblinear-predict"] + (["-b", "1"] if probability else []) +
                   [os.path.join(work, "heldout.svm"), model, predictions],
                   check=True, stdout=subprocess.DEVNULL)
    predicted, probabilities = compare_peers.read_liblinear_predictions(predictions)
    for name in ("train.svm", "heldout.svm"):
        os.remove(os.path.join(work, name))
    return Fit(features + command, command, cpu, predicted, probabilities)


def fasttext(train, heldout, work, labels=None):
    """fasttext supervised with compare_peers.FASTTEXT_OPTIONS, then predict-prob
    of every label (LABELS, the training labels' values, give their number)."""
    os.makedirs(work, exist_ok=True)
    files, files_cpu = compare_peers.fasttext_files(train, heldout, work)
    model = os.path.join(work, "model")
    cpu = cpu_seconds()
    command = timed_run(["fasttext", "supervised", "-input", os.path.join(work, "train.txt"),
                         "-output", model] + compare_peers.FASTTEXT_OPTIONS + ["-verbose", "0"],
                        stdout=subprocess.DEVNULL)
    cpu = cpu_seconds() - cpu + files_cpu
    if labels is None:
        _, _, y = compare_peers.read_csv(train)
        labels = sorted(set(y))
    predictions = os.path.join(work, "predictions")
    with open(predictions, "w") as out:
        subprocess.run(["fasttext", "predict-prob", model + ".bin",
                        os.path.join(work, "heldout.txt"), str(len(labels))],
                       check=True, stdout=out)
    lines = compare_peers.read_fasttext_predictions(predictions)
    predicted = [max(p, key=p.get) for p in lines]
    probabilities = None
    if set(labels) <= {0.0, 1.0}:
        one = np.array([compare_peers.fasttext_probability_of_1(p) for p in lines])
        probabilities = {1.0: one, 0.0: 1.0 - one}
    for name in ("model.bin", "model.vec", "train.txt", "heldout.txt"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    return Fit(files + command, command, cpu, predicted, probabilities)
