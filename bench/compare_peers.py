#!/usr/bin/python3
"""The Python side of bench/compare: the peers' fits, the files the command-line
peers read, the scores read back from their outputs, and the one place where
every method's held-out scores are judged.

Training and held-out files are training CSVs (a header record, text in field 3,
label in field 4). A scores file holds one score per held-out record, in the
held-out file's order. Steps that fit print the seconds the fit took on
standard output: from the start of reading the training file to the fitted
model (features included; the interpreter's start-up and imports are not).

  sklearn-ridge TRAIN HELDOUT SCORES   TfidfVectorizer (defaults: l2 norm, no
                                       sublinear tf) + Ridge(alpha=1)
  sklearn-svd TRAIN HELDOUT SCORES     the same TF-IDF, TruncatedSVD(100) + Ridge(alpha=1)
  gensim-lsi TRAIN HELDOUT SCORES      gensim Dictionary, TfidfModel, LsiModel(100
                                       topics) + scikit-learn Ridge(alpha=1)
  libsvm-files TRAIN HELDOUT DIR       unit-length TF-IDF (TfidfVectorizer) written
                                       as DIR/train.svm and DIR/heldout.svm; the
                                       seconds printed cover the training file only
                                       (from Python: wall and CPU seconds, the CPU
                                       time of the calling thread: the steps run on
                                       it alone, and numpy's idle BLAS threads
                                       would add their spinning)
  liblinear-scores PREDICTIONS SCORES  liblinear-predict's output (with -b 1: the
                                       probability of label 1)
  fasttext-files TRAIN HELDOUT DIR     DIR/train.txt (__label__0/1, one text a
                                       line) and DIR/heldout.txt; seconds as above
  fasttext-scores PREDICTIONS SCORES   predict-prob's output: probability of label 1
  fasttext-options                     the options of `fasttext supervised` for every
                                       bench that runs it (FASTTEXT_OPTIONS)
  command-scores SCORE.CSV HELDOUT SCORES
                                       `result_classifier score` output (line,id,score)
                                       matched to the held-out records by id
  describe DIR                         records and labels of DIR/train.csv and DIR/heldout.csv
  blas                                 numpy's BLAS library, kernel and threads
  report RESULTS.tsv DIR               the table: one row per method and label
                                       (DIR/<label>/heldout.csv holds the labels)
"""
import csv
import math
import os
import re
import sys
import time

import numpy as np

PEER_NOTE = "peer"

# `fasttext supervised`'s options wherever a bench runs it: word pairs, 10 epochs
# (its default is 5), 2 threads; the rest at fastText's defaults.
FASTTEXT_OPTIONS = ["-wordNgrams", "2", "-epoch", "10", "-thread", "2"]


def read_csv(path):
    """(ids, texts, labels) of a training CSV."""
    csv.field_size_limit(1 << 30)
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        next(reader)
        ids, texts, labels = [], [], []
        for r in reader:
            ids.append(r[0])
            texts.append(r[3])
            labels.append(float(r[4]))
    return ids, texts, np.array(labels)


def write_scores(path, scores):
    with open(path, "w") as f:
        for s in scores:
            f.write(repr(float(s)) + "\n")


def read_scores(path):
    with open(path) as f:
        return np.array([float(line) for line in f if line.strip()])


def sklearn_fit(train, heldout, scores, components):
    from sklearn.decomposition import TruncatedSVD
    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.linear_model import Ridge
    start = time.perf_counter()
    _, texts, y = read_csv(train)
    vectorizer = TfidfVectorizer()
    x = vectorizer.fit_transform(texts)
    svd = None
    if components:
        svd = TruncatedSVD(n_components=components, random_state=0)
        x = svd.fit_transform(x)
    model = Ridge(alpha=1.0).fit(x, y)
    fit = time.perf_counter() - start
    _, texts, _ = read_csv(heldout)
    x = vectorizer.transform(texts)
    if svd is not None:
        x = svd.transform(x)
    write_scores(scores, model.predict(x))
    return fit


def gensim_fit(train, heldout, scores):
    from gensim.corpora import Dictionary
    from gensim.matutils import corpus2dense
    from gensim.models import LsiModel, TfidfModel
    from gensim.utils import simple_preprocess
    from sklearn.linear_model import Ridge
    topics = 100
    start = time.perf_counter()
    _, texts, y = read_csv(train)
    tokens = [simple_preprocess(t) for t in texts]
    dictionary = Dictionary(tokens)
    bows = [dictionary.doc2bow(t) for t in tokens]
    tfidf = TfidfModel(bows, id2word=dictionary)
    weighted = [tfidf[b] for b in bows]
    lsi = LsiModel(weighted, id2word=dictionary, num_topics=topics, random_seed=0)

    def project(docs):
        return corpus2dense(lsi[docs], num_terms=topics, num_docs=len(docs)).T

    model = Ridge(alpha=1.0).fit(project(weighted), y)
    fit = time.perf_counter() - start
    _, texts, _ = read_csv(heldout)
    docs = [tfidf[dictionary.doc2bow(simple_preprocess(t))] for t in texts]
    write_scores(scores, model.predict(project(docs)))
    return fit


def libsvm_files(train, heldout, out):
    from sklearn.datasets import dump_svmlight_file
    from sklearn.feature_extraction.text import TfidfVectorizer
    start, cpu = time.perf_counter(), time.thread_time()
    _, texts, y = read_csv(train)
    binary = set(np.unique(y)) <= {0.0, 1.0}
    vectorizer = TfidfVectorizer()
    x = vectorizer.fit_transform(texts)
    dump_svmlight_file(x, y.astype(int) if binary else y, os.path.join(out, "train.svm"),
                       zero_based=False)
    fit = time.perf_counter() - start, time.thread_time() - cpu
    _, texts, y = read_csv(heldout)
    dump_svmlight_file(vectorizer.transform(texts), y.astype(int) if binary else y,
                       os.path.join(out, "heldout.svm"), zero_based=False)
    return fit


def read_liblinear_predictions(predictions):
    """(predicted, probabilities) of liblinear-predict's output: the predicted
    label of each record, and with -b 1 a dict from each label to its
    probabilities (None without)."""
    with open(predictions) as f:
        lines = [line.split() for line in f if line.strip()]
    if lines and lines[0][0] == "labels":
        names = lines[0][1:]
        values = np.array([[float(v) for v in line[1:]] for line in lines[1:]])
        predicted = [float(line[0]) for line in lines[1:]]
        return predicted, {float(n): values[:, i] for i, n in enumerate(names)}
    return [float(line[0]) for line in lines], None


def liblinear_scores(predictions, scores):
    predicted, probabilities = read_liblinear_predictions(predictions)
    write_scores(scores, probabilities[1.0] if probabilities else predicted)


TOKEN_SPLIT = re.compile(r"([.,;:!?()\[\]{}\"'/])")


def fasttext_line(text):
    """One line of lower-case words, punctuation set apart."""
    return " ".join(TOKEN_SPLIT.sub(r" \1 ", text.lower()).split())


def fasttext_files(train, heldout, out):
    start, cpu = time.perf_counter(), time.thread_time()
    _, texts, y = read_csv(train)
    with open(os.path.join(out, "train.txt"), "w", encoding="utf-8") as f:
        for text, label in zip(texts, y):
            f.write(f"__label__{int(label)} {fasttext_line(text)}\n")
    fit = time.perf_counter() - start, time.thread_time() - cpu
    _, texts, _ = read_csv(heldout)
    with open(os.path.join(out, "heldout.txt"), "w", encoding="utf-8") as f:
        for text in texts:
            f.write(fasttext_line(text) + "\n")
    return fit


def read_fasttext_predictions(predictions):
    """predict-prob's output: for each line a dict from each label it names
    (the number after __label__) to its probability, the likeliest first."""
    out = []
    with open(predictions) as f:
        for line in f:
            parts = line.split()
            out.append({float(label[len("__label__"):]): float(p)
                        for label, p in zip(parts[0::2], parts[1::2])})
    return out


def fasttext_probability_of_1(predicted):
    """P(label 1) from predict-prob's two labels (one line read by read_fasttext_predictions)."""
    return predicted[1.0] if 1.0 in predicted else 1.0 - predicted.get(0.0, 0.5)


def fasttext_scores(predictions, scores):
    write_scores(scores, [fasttext_probability_of_1(p)
                          for p in read_fasttext_predictions(predictions)])


def command_scores(score_csv, heldout, scores):
    ids, _, _ = read_csv(heldout)
    by_id = {}
    with open(score_csv, newline="") as f:
        for r in csv.reader(f):
            if len(r) >= 3 and r[0] != "line":
                by_id[r[1]] = float(r[2])
    write_scores(scores, [by_id.get(i, math.nan) for i in ids])


# Judging ---------------------------------------------------------------------


def roc_auc(labels, scores):
    """Area under the ROC curve, ties counted as one half (mid-ranks)."""
    order = np.argsort(scores, kind="mergesort")
    ranked = scores[order]
    ranks = np.empty(len(scores))
    i = 0
    while i < len(ranked):
        j = i
        while j + 1 < len(ranked) and ranked[j + 1] == ranked[i]:
            j += 1
        ranks[order[i:j + 1]] = (i + j) / 2 + 1
        i = j + 1
    positive = labels == 1
    n1, n0 = positive.sum(), (~positive).sum()
    return (ranks[positive].sum() - n1 * (n1 + 1) / 2) / (n1 * n0)


def r_squared(labels, scores):
    return 1 - ((labels - scores) ** 2).sum() / ((labels - labels.mean()) ** 2).sum()


def judge(labels, scores):
    """('AUC' or 'R²', value): AUC for 0/1 labels, R² otherwise; nan for
    scores that are missing, of the wrong count or not finite."""
    binary = set(np.unique(labels)) <= {0.0, 1.0}
    name = "AUC" if binary else "R²"
    if len(scores) != len(labels) or not np.all(np.isfinite(scores)):
        return name, math.nan
    return name, roc_auc(labels, scores) if binary else r_squared(labels, scores)


def report(results, directory):
    """RESULTS.tsv rows: method, label, fit seconds, peak KiB, scores file or a
    status (anything that is not a file), peer or command."""
    rows = []
    with open(results) as f:
        for line in f:
            method, label, fit, peak, scores, kind = line.rstrip("\n").split("\t")
            rows.append(dict(method=method, label=label, fit=float(fit) if fit else math.nan,
                             peak=float(peak) / 1024 if peak else math.nan, scores=scores,
                             kind=kind))
    labels = {}
    for r in rows:
        if r["label"] not in labels:
            _, _, labels[r["label"]] = read_csv(os.path.join(directory, r["label"], "heldout.csv"))
        y = labels[r["label"]]
        if os.path.isfile(r["scores"]):
            r["measure"], r["quality"] = judge(y, read_scores(r["scores"]))
        else:
            r["measure"], r["quality"] = judge(y, np.array([]))
            r["status"] = r["scores"]
    print(f"{'method':<48} {'label':<9} {'fit s':>7} {'peak MiB':>9} {'held-out':>14} "
          f"{'- best peer':>11} {'time / fastest peer':>19}")
    for label in labels:
        group = [r for r in rows if r["label"] == label]
        peers = [r for r in group if r["kind"] == PEER_NOTE and not math.isnan(r["quality"])]
        best = max(peers, key=lambda r: r["quality"], default=None)
        fastest = min(peers, key=lambda r: r["fit"], default=None)
        for r in group:
            if "status" in r:
                print(f"{r['method']:<48} {label:<9} {r['status']}")
                continue
            quality = f"{r['measure']} {r['quality']:.4f}"
            diff = f"{r['quality'] - best['quality']:+.4f}" if best else ""
            ratio = f"{r['fit'] / fastest['fit']:.2f}" if fastest else ""
            print(f"{r['method']:<48} {label:<9} {r['fit']:>7.2f} {r['peak']:>9.0f} "
                  f"{quality:>14} {diff:>11} {ratio:>19}")
        if best:
            print(f"  {label}: best peer {best['method']} ({best['measure']} "
                  f"{best['quality']:.4f}); fastest peer {fastest['method']} ({fastest['fit']:.2f} s)")


def describe(directory):
    parts = []
    for side in ("train", "heldout"):
        path = os.path.join(directory, side + ".csv")
        _, texts, y = read_csv(path)
        mb = os.path.getsize(path) / 1e6
        binary = set(np.unique(y)) <= {0.0, 1.0}
        labels = f"label 1: {100 * y.mean():.1f} %" if binary else \
            f"label mean {y.mean():.2f}, sd {y.std():.2f}"
        parts.append(f"{side} {len(texts)} records ({mb:.1f} MB, {labels})")
    print("; ".join(parts))


def blas():
    try:
        import threadpoolctl
        info = threadpoolctl.threadpool_info()
    except ImportError:
        print("unknown (no threadpoolctl)")
        return
    print(", ".join(f"{i.get('internal_api')} {i.get('version')}, kernel {i.get('architecture')}, "
                    f"{i.get('num_threads')} threads" for i in info))


def main():
    step, args = sys.argv[1], sys.argv[2:]
    fits = {
        "sklearn-ridge": lambda a: sklearn_fit(*a, components=0),
        "sklearn-svd": lambda a: sklearn_fit(*a, components=100),
        "gensim-lsi": lambda a: gensim_fit(*a),
        "libsvm-files": lambda a: libsvm_files(*a)[0],
        "fasttext-files": lambda a: fasttext_files(*a)[0],
    }
    if step in fits:
        print(f"{fits[step](args):.3f}")
    elif step == "liblinear-scores":
        liblinear_scores(*args)
    elif step == "fasttext-scores":
        fasttext_scores(*args)
    elif step == "command-scores":
        command_scores(*args)
    elif step == "fasttext-options":
        print(" ".join(FASTTEXT_OPTIONS))
    elif step == "describe":
        describe(*args)
    elif step == "blas":
        blas()
    elif step == "report":
        report(*args)
    else:
        sys.exit(f"compare_peers.py: unknown step {step}")


if __name__ == "__main__":
    main()
