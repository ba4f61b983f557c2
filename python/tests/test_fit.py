"""fit and save: the terms model fitted by the tool's own code, its file, its errors."""

import csv
import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import result_classifier
from conftest import COMPANION, SOURCE_DIR, run

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv")


def example_corpus():
    """The example training file's texts (field 3) and labels (field 4)."""
    with open(EXAMPLE, newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))[1:]
    return [r[3] for r in records], np.array([float(r[4]) for r in records])


def bits(values):
    return [struct.pack("<d", float(v)) for v in values]


def header(data):
    (length,) = struct.unpack_from("<Q", data, 8)
    return json.loads(data[16 : 16 + length])


@pytest.fixture(scope="module")
def corpus():
    return example_corpus()


@pytest.fixture(scope="module")
def fitted(corpus):
    return result_classifier.fit(*corpus)


# Option sets and what the model then says of itself.
OPTIONS = {
    "defaults": ({}, dict(ngrams=2, normalise=True, components=0)),
    "the trainer's objective": (
        dict(normalise=False, ngrams=1, components=5, lambda_=6),
        dict(ngrams=1, normalise=False, components=5, lambda_=6.0),
    ),
    "pairs, lambda given": (dict(ngrams=2, lambda_=1.5), dict(ngrams=2, components=0, lambda_=1.5)),
    "words, components, lambda chosen": (dict(ngrams=1, components=3), dict(ngrams=1, components=3)),
}


@pytest.mark.parametrize("options,facts", OPTIONS.values(), ids=OPTIONS.keys())
def test_training_texts_score_as_the_fit_scored_them(corpus, options, facts):
    texts, labels = corpus
    model = result_classifier.fit(texts, labels, **options)
    assert model.kind == "terms"
    for name, value in facts.items():
        assert getattr(model, name) == value, name
    assert model.documents == len(texts) and model.labels["count"] == len(texts)
    assert model.labels["mean"] == pytest.approx(labels.mean())
    assert model.training_file == "<python>" and model.training_file_sha256 == ""
    assert model.lambda_ == model.report["lambda"] > 0
    assert model.report["lambda_chosen"] == ("lambda_" not in options)
    assert bits(model.score(texts)) == bits(model.training_scores)
    # The bytes of the same texts score as their str does.
    assert bits(model.score([t.encode() for t in texts])) == bits(model.training_scores)
    # A model that learnt something: training AUC well above chance.
    assert model.report["train_auc"] > 0.8


def test_fit_report(fitted):
    report = fitted.report
    assert report["documents"] == 400 and report["ngrams_chosen"] and report["folds"] == 3
    assert report["words"] + report["pairs"] == fitted.vocabulary_size
    assert report["curve"][report["chosen"]]["lambda"] == fitted.lambda_
    assert "lambda\t" in report["text"] and "<- chosen" in report["text"]
    assert len(fitted.parameters) == fitted.vocabulary_size + 1


def test_same_data_same_model_bytes(corpus, fitted, tmp_path):
    """Two fits of the same data write the same file, whatever the form of the inputs."""
    texts, labels = corpus
    again = result_classifier.fit(tuple(t.encode() for t in texts), list(labels))
    fitted.save(tmp_path / "a.trcmodel")
    again.save(tmp_path / "b.trcmodel")
    assert (tmp_path / "a.trcmodel").read_bytes() == (tmp_path / "b.trcmodel").read_bytes()


def test_save_load_round_trip(corpus, fitted, tmp_path):
    texts, _ = corpus
    path = tmp_path / "model.trcmodel"
    fitted.save(str(path))
    data = path.read_bytes()
    h = header(data)
    assert h["kind"] == "terms" and h["training_file"] == "<python>" and h["training_file_sha256"] == ""
    assert h["lambda"] == fitted.lambda_ and h["documents"] == 400
    loaded = result_classifier.load(path)
    assert (loaded.kind, loaded.vocabulary_size, loaded.components, loaded.ngrams, loaded.normalise) == (
        fitted.kind, fitted.vocabulary_size, fitted.components, fitted.ngrams, fitted.normalise)
    assert loaded.lambda_ == fitted.lambda_ and loaded.labels == fitted.labels
    assert bits(loaded.parameters) == bits(fitted.parameters)
    assert loaded.report is None and loaded.training_scores is None
    others = texts + ["library games development", "Βιβλιοθήκη", b"lib\xffrary", ""]
    assert bits(loaded.score(others)) == bits(fitted.score(others))
    assert loaded.tokens("the library of games") == fitted.tokens("the library of games")
    # A loaded model saves to the same bytes.
    loaded.save(tmp_path / "again.trcmodel")
    assert (tmp_path / "again.trcmodel").read_bytes() == data
    # The provenance can be named; only a SHA-256 in lower-case hex (or none) is taken.
    digest = hashlib.sha256(b"x").hexdigest()
    fitted.save(path, training_file="data/x.csv", training_file_sha256=digest)
    assert (result_classifier.load(path).training_file, result_classifier.load(path).training_file_sha256) == (
        "data/x.csv", digest)
    for bad in ["abc", digest.upper(), digest + "0"]:
        with pytest.raises(result_classifier.DataError, match="training_file_sha256"):
            fitted.save(path, training_file_sha256=bad)


def test_models_pickle_as_their_files(corpus, fitted, model):
    import pickle

    texts, _ = corpus
    for original in (fitted, model):
        copy = pickle.loads(pickle.dumps(original))
        assert (copy.kind, copy.vocabulary_size, copy.components, copy.training_file) == (
            original.kind, original.vocabulary_size, original.components, original.training_file)
        assert bits(copy.score(texts)) == bits(original.score(texts))
    with pytest.raises(result_classifier.DataError, match="the pickled model: not a result_classifier"):
        pickle.loads(pickle.dumps(fitted).replace(b"TRCMODEL", b"XRCMODEL"))


def test_save_replaces_the_file_whole(fitted, tmp_path):
    path = tmp_path / "model.trcmodel"
    path.write_bytes(b"old content")
    fitted.save(path)
    assert result_classifier.load(path).kind == "terms"
    assert os.listdir(tmp_path) == ["model.trcmodel"]  # nothing left beside it
    with pytest.raises(result_classifier.FileError) as raised:
        fitted.save(tmp_path / "missing" / "model.trcmodel")
    assert isinstance(raised.value, OSError) and "missing/model.trcmodel" in str(raised.value)


# Saves the model file argv[1] over itself under another training file's name,
# after the preparation argv[2]; a FileError is printed and ends it with 3.
SAVE_IN_A_CHILD = """
import resource, signal, sys
import result_classifier
model = result_classifier.load(sys.argv[1])
if sys.argv[2] == "size limit":
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    model.save(sys.argv[1], training_file="elsewhere.csv")
except result_classifier.FileError as e:
    print(e, end="")
    sys.exit(3)
"""


def save_in_a_child(path, preparation, env=None):
    return subprocess.run([sys.executable, "-c", SAVE_IN_A_CHILD, str(path), preparation],
                          capture_output=True, text=True, env=env)


def test_a_failed_save_leaves_the_old_model_whole(fitted, tmp_path):
    path = tmp_path / "model.trcmodel"
    fitted.save(path)
    old = path.read_bytes()
    assert len(old) > 4096
    # Stopped part way by the file size limit.
    child = save_in_a_child(path, "size limit")
    assert (child.returncode, child.stdout) == (3, f"write {path}: file too large"), child.stderr
    assert path.read_bytes() == old
    assert os.listdir(tmp_path) == ["model.trcmodel"]
    # A directory in the target's place is left as it was.
    (tmp_path / "folder").mkdir()
    with pytest.raises(result_classifier.FileError, match="folder: is a directory"):
        fitted.save(tmp_path / "folder")
    assert sorted(os.listdir(tmp_path)) == ["folder", "model.trcmodel"]
    assert os.listdir(tmp_path / "folder") == []


def test_a_failed_sync_of_the_folder_raises_with_the_new_file_in_place(fitted, tmp_path):
    shim = os.environ.get("TRC_FAULT_SHIM", "")
    if not os.access(shim, os.R_OK):
        pytest.skip("TRC_FAULT_SHIM must name the fault shim library")
    folder = tmp_path / "out"
    folder.mkdir()
    path = folder / "model.trcmodel"
    fitted.save(path)
    env = dict(os.environ, LD_PRELOAD=shim, TRC_FAULT_FSYNC="out")
    child = save_in_a_child(path, "", env)
    assert child.returncode == 3, child.stderr
    assert child.stdout == (f"sync {folder}: input/output error "
                            f"({path} is replaced, but a crash may still undo that)")
    assert result_classifier.load(path).training_file == "elsewhere.csv"
    assert os.listdir(folder) == ["model.trcmodel"]


def test_a_loaded_lsi_model_saves_as_its_bytes(model_path, model, tmp_path):
    path = tmp_path / "copy.trcmodel"
    model.save(path)
    assert path.read_bytes() == open(model_path, "rb").read()
    with pytest.raises(result_classifier.DataError, match="kind lsi"):
        model.save(path, training_file="elsewhere.csv")


def test_a_damaged_terms_file_is_refused(fitted, tmp_path):
    path = tmp_path / "model.trcmodel"
    fitted.save(path)
    data = path.read_bytes()
    damaged = {
        "a byte flipped": (data[:-40] + bytes([data[-40] ^ 1]) + data[-39:],
                           "not a result_classifier terms model file: its checksum does not match"),
        "another kind, resealed": (data.replace(b'"kind":"terms"', b'"kind":"other"', 1),
                                   'a model of kind "other", which this command does not know'),
    }
    for name, (bytes_, why) in damaged.items():
        if name.endswith("resealed"):
            bytes_ = bytes_[:-32] + hashlib.sha256(bytes_[:-32]).digest()
        assert bytes_ != data, name
        path.write_bytes(bytes_)
        with pytest.raises(result_classifier.DataError, match=f"{path}: {why}"):
            result_classifier.load(path)


def test_a_diverged_model_is_refused_as_the_command_refuses_it(fitted, tmp_path):
    path = tmp_path / "model.trcmodel"
    fitted.save(path)
    data = path.read_bytes()
    bias = struct.pack("<d", fitted.parameters[0])
    assert data.count(bias) == 1
    data = data.replace(bias, struct.pack("<d", 1e300))
    path.write_bytes(data[:-32] + hashlib.sha256(data[:-32]).digest())
    with pytest.raises(result_classifier.DataError,
                       match=f"the model in {path} comes from a training run that diverged"):
        result_classifier.load(path)


# Each bad call and the fitter's (or the command's) message.
ERRORS = {
    "lambda 0": (dict(lambda_=0), "lambda_ must be a finite number above 0, or auto, not 0"),
    "lambda negative": (dict(lambda_=-1.5), "lambda_ must be a finite number above 0, or auto, not -1.5"),
    "lambda nan": (dict(lambda_=math.nan), "lambda_ must be a finite number above 0, or auto, not NaN"),
    "lambda infinite": (dict(lambda_=math.inf), "lambda_ must be a finite number above 0, or auto, not +Inf"),
    "lambda a word": (dict(lambda_="best"), "lambda_ must be a finite number above 0, or auto, not best"),
    "components 0": (dict(components=0), "components must be a whole number of at least 1, not 0"),
    "components negative": (dict(components=-2), "components must be a whole number of at least 1, not -2"),
    "ngrams 0": (dict(ngrams=0), "ngrams must be 1, 2 or auto, not 0"),
    "ngrams 3": (dict(ngrams=3), "ngrams must be 1, 2 or auto, not 3"),
    "ngrams a word": (dict(ngrams="two"), "ngrams must be 1, 2 or auto, not two"),
    "label count": (dict(labels=[0.0, 1.0]), "2 labels for 400 texts"),
    "label not finite": (dict(labels=[math.nan] + [0.0] * 399), "a label is not a finite number"),
    "labels of two dimensions": (dict(labels=np.zeros((400, 2))), "labels must be one number per text"),
    "empty corpus": (dict(texts=[], labels=[]), "there is no text to learn from"),
    "no counted word": (dict(texts=["the of and", "1234 !!", ""], labels=[0, 1, 0]), "no text has a word to count"),
    "loss a word": (dict(loss="hinge"), "loss must be squared, logistic or auto, not hinge"),
    "logistic on real labels": (
        dict(loss="logistic", labels=[0.5] + [0.0] * 399),
        "loss logistic needs labels that are all 0 or 1, and label 1 is 0.5",
    ),
}


@pytest.mark.parametrize("call,message", ERRORS.values(), ids=ERRORS.keys())
def test_errors_are_exceptions_with_the_tools_message(corpus, call, message):
    texts, labels = corpus
    call = dict(call)
    texts = call.pop("texts", texts)
    labels = call.pop("labels", labels)
    with pytest.raises(result_classifier.DataError) as raised:
        result_classifier.fit(texts, labels, **call)
    assert isinstance(raised.value, ValueError) and str(raised.value).startswith(message)


TYPE_ERRORS = {
    "normalise not a bool": dict(normalise=1),
    "ngrams a float": dict(ngrams=2.0),
    "ngrams a bool": dict(ngrams=True),
    "components a float": dict(components=1.5),
    "lambda a list": dict(lambda_=[1.0]),
    "lambda a bool": dict(lambda_=True),
    "a text not a text": dict(texts=["library", None]),
    "one text": dict(texts="library games"),
}


@pytest.mark.parametrize("call", TYPE_ERRORS.values(), ids=TYPE_ERRORS.keys())
def test_arguments_of_the_wrong_type(corpus, call):
    call = dict(call)
    texts = call.pop("texts", corpus[0])
    with pytest.raises(TypeError):
        result_classifier.fit(texts, corpus[1][: len(texts)] if len(texts) > 1 else [0.0], **call)


def test_numpy_scalars_and_none_take_the_defaults(corpus, fitted):
    texts, labels = corpus
    model = result_classifier.fit(texts, labels.astype(np.int64), normalise=np.bool_(True),
                                  ngrams=np.int64(1), components=None, lambda_=np.float32(2.0))
    assert (model.ngrams, model.normalise, model.components, model.lambda_) == (1, True, 0, 2.0)
    assert result_classifier.fit(texts, labels, lambda_=None).lambda_ == fitted.lambda_


def test_fit_lets_other_threads_run(corpus):
    """A thread doing Python work keeps going while fit runs: the lock is released."""
    texts, labels = corpus
    texts, labels = texts * 12, np.tile(labels, 12)
    stamps = []
    stop = threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 1000 == 0:
                stamps.append(time.perf_counter())

    worker = threading.Thread(target=count)
    worker.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        result_classifier.fit(texts, labels)
        end = time.perf_counter()
    finally:
        stop.set()
        worker.join()
    # Progress in the middle half of the fit, which a held lock would prevent.
    quarter = (end - start) / 4
    assert end - start > 0.02
    assert any(start + quarter < t < end - quarter for t in stamps)


# --- Against the definition -------------------------------------------------
# Texts of plain lower-case words (no stop word), so that their words are
# their space-separated parts.
PLAIN_TEXTS = [
    "zebra piano violin", "zebra tiger", "piano violin cello", "tiger lion zebra",
    "cello oboe flute", "flute oboe piano violin", "lion tiger koala", "koala zebra lion",
    "violin cello oboe", "zebra zebra tiger koala", "piano flute", "lion koala tiger zebra",
]
PLAIN_LABELS = np.array([0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0.5])
NEW_TEXTS = ["zebra violin", "piano tiger lion", "oboe flute koala zebra", "cello", "unknown words"]


def reference_scores(pairs, normalise, lambda_, texts):
    """Scores under the ridge optimum (bias unpenalised) on the features by their
    definition: count times ln((N + 1)/(df + 1)) for each word and, with pairs,
    each adjacent pair, then unit length when normalised; solved densely."""

    def terms(text):
        words = text.split()
        found = words + ([a + " " + b for a, b in zip(words, words[1:])] if pairs else [])
        return {t: found.count(t) for t in found}

    vocabulary = sorted({t for text in PLAIN_TEXTS for t in terms(text)})
    df = np.array([sum(t in terms(text) for text in PLAIN_TEXTS) for t in vocabulary])
    idf = np.log((len(PLAIN_TEXTS) + 1) / (df + 1))

    def rows(batch):
        x = np.array([[terms(text).get(t, 0) for t in vocabulary] for text in batch]) * idf
        if normalise:
            norms = np.linalg.norm(x, axis=1, keepdims=True)
            x = np.divide(x, norms, out=np.zeros_like(x), where=norms > 0)
        return x

    x = rows(PLAIN_TEXTS)
    mean = x.mean(axis=0)
    centred = x - mean
    theta = np.linalg.solve(centred.T @ centred + lambda_ * np.eye(len(vocabulary)),
                            centred.T @ (PLAIN_LABELS - PLAIN_LABELS.mean()))
    return PLAIN_LABELS.mean() + (rows(texts) - mean) @ theta


DEFINED = {
    "pairs, normalised": (dict(ngrams=2, lambda_=0.3), ["--lambda", "0.3"], (True, True, 0.3)),
    "words, raw": (dict(ngrams=1, normalise=False, lambda_=2.0),
                   ["--ngrams", "1", "--no-normalise", "--lambda", "2"], (False, False, 2.0)),
}


@pytest.mark.parametrize("options,args,reference", DEFINED.values(), ids=DEFINED.keys())
def test_fit_is_the_optimum_of_the_defined_features(tmp_path, options, args, reference):
    """fit (and, where built, the train command) against the dense reference."""
    texts = PLAIN_TEXTS + NEW_TEXTS
    want = reference_scores(*reference, texts)
    model = result_classifier.fit(PLAIN_TEXTS, PLAIN_LABELS, **options)
    assert np.allclose(model.score(texts), want, rtol=0, atol=5e-4)
    assert np.allclose(model.training_scores, want[: len(PLAIN_TEXTS)], rtol=0, atol=5e-4)
    if os.access(COMPANION, os.X_OK):
        from conftest import write_documents

        write_documents(tmp_path / "train.csv", [t.encode() for t in PLAIN_TEXTS], list(PLAIN_LABELS))
        trained = run([COMPANION, "train", "--data", "train.csv", *args, "m.trcmodel"], cwd=tmp_path)
        assert trained.returncode == 0, trained.stderr
        command = result_classifier.load(tmp_path / "m.trcmodel")
        assert np.allclose(command.score(texts), want, rtol=0, atol=5e-4)


def test_every_pair_is_a_term_by_default(corpus):
    """On all terms the vocabulary holds every adjacent pair of counted words,
    those of one text included; with components only those of 2 texts or more."""
    texts, labels = corpus
    seen = {}
    for i, text in enumerate(texts):
        words = result_classifier.tokens(text)
        for pair in zip(words, words[1:]):
            seen.setdefault(pair, set()).add(i)
    model = result_classifier.fit(texts, labels, lambda_=1.0)
    assert model.report["pairs"] == len(seen) == model.report["distinct_pairs"]
    projected = result_classifier.fit(texts, labels, lambda_=1.0, components=3)
    assert projected.report["pairs"] == sum(len(docs) >= 2 for docs in seen.values())


# --- Cross-check with the command -------------------------------------------
# `result_classifier train FILE` fits with the same library. Where the built
# command has it, the file it writes must be the file fit + save writes (with
# the command's training file and SHA-256 named), and score the same.
TRAIN_OPTIONS = {
    "defaults": ([], {}),
    "the trainer's objective": (
        ["--no-normalise", "--ngrams", "1", "--components", "5", "--lambda", "6"],
        dict(normalise=False, ngrams=1, components=5, lambda_=6.0),
    ),
    "pairs, lambda given": (["--ngrams", "2", "--lambda", "1.5"], dict(ngrams=2, lambda_=1.5)),
    "the logistic loss": (["--loss", "logistic"], dict(loss="logistic")),
    "the loss by auto": (["--loss", "auto"], dict(loss="auto")),
}


@pytest.fixture(scope="module")
def train_command():
    if not os.access(COMPANION, os.X_OK):
        pytest.skip("TRC_COMPANION must name the built command")
    helped = run([COMPANION, "train", "--help"])
    if helped.returncode != 0 or b"--ngrams" not in helped.stdout + helped.stderr:
        pytest.skip("this result_classifier has no train command")
    return COMPANION


@pytest.mark.parametrize("args,options", TRAIN_OPTIONS.values(), ids=TRAIN_OPTIONS.keys())
def test_fit_and_save_equal_the_train_command(train_command, corpus, tmp_path, args, options):
    (tmp_path / "data").mkdir()
    shutil.copy(EXAMPLE, tmp_path / "data" / "pair_output_1.csv")
    trained = subprocess.run([train_command, "train", *args, "command.trcmodel"], cwd=tmp_path,
                             capture_output=True)
    assert trained.returncode == 0, trained.stderr
    command_model = result_classifier.load(tmp_path / "command.trcmodel")
    texts, labels = corpus
    model = result_classifier.fit(texts, labels, **options)
    model.save(tmp_path / "python.trcmodel", training_file=command_model.training_file,
               training_file_sha256=command_model.training_file_sha256)
    assert (tmp_path / "python.trcmodel").read_bytes() == (tmp_path / "command.trcmodel").read_bytes()
    assert bits(command_model.score(texts)) == bits(model.score(texts))


# Values the rules refuse, as fit's keyword and as train's option: one parser
# and one set of rules (termmodel's fit options), so the message is the same
# but for the option's spelling.
REFUSED_BOTH_WAYS = {
    "components 0": (dict(components=0), ["--components", "0"]),
    "components beyond 64 bits": (dict(components=10**30), ["--components", str(10**30)]),
    "ngrams 3": (dict(ngrams=3), ["--ngrams", "3"]),
    "ngrams a word": (dict(ngrams="two"), ["--ngrams", "two"]),
    "lambda 0": (dict(lambda_=0), ["--lambda", "0"]),
    "lambda a word": (dict(lambda_="best"), ["--lambda", "best"]),
    "loss a word": (dict(loss="hinge"), ["--loss", "hinge"]),
}


@pytest.mark.parametrize("call,args", REFUSED_BOTH_WAYS.values(), ids=REFUSED_BOTH_WAYS.keys())
def test_refusals_read_as_the_commands(train_command, corpus, tmp_path, call, args):
    texts, labels = corpus
    with pytest.raises(result_classifier.DataError) as raised:
        result_classifier.fit(texts, labels, **call)
    (tmp_path / "data").mkdir()
    shutil.copy(EXAMPLE, tmp_path / "data" / "pair_output_1.csv")
    refused = subprocess.run([train_command, "train", *args, "m.trcmodel"], cwd=tmp_path, capture_output=True)
    assert refused.returncode == 2 and not (tmp_path / "m.trcmodel").exists()
    python_name = next(iter(call)).replace("lambda_", "lambda")
    assert str(raised.value).replace(next(iter(call)), "--" + python_name, 1) in refused.stderr.decode()


def test_probabilities_of_each_loss(corpus):
    """A logistic model's probability is the sigmoid of its score (the decision
    value); least squares on 0/1 labels has Platt's, increasing in the score;
    real labels have none, and say so."""
    texts, labels = corpus
    logistic = result_classifier.fit(texts, labels, loss="logistic")
    assert logistic.loss == "logistic"
    scores = logistic.score(texts)
    probabilities = logistic.probabilities(texts)
    assert isinstance(probabilities, np.ndarray) and probabilities.dtype == np.float64
    np.testing.assert_allclose(probabilities, 1 / (1 + np.exp(-scores)), rtol=1e-15)
    squared = result_classifier.fit(texts, labels)
    assert squared.loss == "squared"
    order = np.argsort(squared.score(texts), kind="stable")
    assert np.all(np.diff(squared.probabilities(texts)[order]) >= 0)
    real = result_classifier.fit(texts, labels * 0.5 + 0.25)
    with pytest.raises(result_classifier.DataError, match="has no probabilities"):
        real.probabilities(texts)
