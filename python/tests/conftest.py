"""Shared fixtures: the two commands, and a model trained and exported by them.

CTest sets TRC_COMPANION, TRC_TRAINER and TRC_SOURCE_DIR, and TRC_FAULT_SHIM (the
library preloaded to make system calls fail), and puts the built package on
PYTHONPATH.
"""

import os
import shutil
import subprocess

import pytest

COMPANION = os.environ.get("TRC_COMPANION", "")
TRAINER = os.environ.get("TRC_TRAINER", "")
SOURCE_DIR = os.environ.get("TRC_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Records added to the example corpus so that the model's vocabulary holds
# words of many scripts: the texts scored in the tests then reach the model's
# weights instead of folding to nothing.
MULTILINGUAL = [
    "Βιβλιοθήκη ΣΟΦΙΑ για ανάλυση κειμένου library",
    "Библиотека для обработки ТЕКСТА library",
    "中文文本处理库 library 日本語",
    "हिन्दी पाठ संसाधन library",
    "مَكْتَبَةٌ لِمُعَالَجَةِ النُّصُوصِ library",
    "İstanbul Straße naïve café games",
]


def csv_field(text: bytes) -> bytes:
    return b'"' + text.replace(b'"', b'""') + b'"'


def write_documents(path, texts, labels=None):
    """A CSV file in the training file's layout, one record per text (bytes)."""
    with open(path, "wb") as f:
        f.write(b"package,version,section,text,label\n")
        for i, text in enumerate(texts):
            label = b"0" if labels is None else str(labels[i]).encode()
            f.write(b"p%d,1,s," % i + csv_field(text) + b"," + label + b"\n")


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True)


@pytest.fixture(scope="session")
def workdir(tmp_path_factory):
    if not (os.access(COMPANION, os.X_OK) and os.access(TRAINER, os.X_OK)):
        pytest.skip("TRC_COMPANION and TRC_TRAINER must name the built commands")
    root = tmp_path_factory.mktemp("model")
    (root / "data").mkdir()
    corpus = root / "data" / "pair_output_1.csv"
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv"), corpus)
    with open(corpus, "ab") as f:
        for i, text in enumerate(MULTILINGUAL):
            f.write(b"multi%d,1,misc," % i + csv_field(text.encode()) + b",%d\n" % (i % 2))
    trained = run([TRAINER], cwd=root)
    assert trained.returncode == 0 and b"Model saved." in trained.stdout, trained
    exported = run([COMPANION, "export", "model.trcmodel"], cwd=root)
    assert exported.returncode == 0, exported
    return root


@pytest.fixture(scope="session")
def model_path(workdir):
    return str(workdir / "model.trcmodel")


@pytest.fixture(scope="session")
def model(model_path):
    import result_classifier

    return result_classifier.load(model_path)
