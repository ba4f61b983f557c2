"""Models of classes: fit's choice, Model.classes, score_classes and the file."""

import csv
import os
import struct

import numpy as np
import pytest

import result_classifier
from conftest import COMPANION, SOURCE_DIR, run

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv")


def section_corpus():
    """The example texts labelled by their section's rank: the four largest 0-3, the rest 4."""
    with open(EXAMPLE, newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))[1:]
    sections = sorted({r[2] for r in records}, key=lambda s: (-sum(r[2] == s for r in records), s))
    rank = {s: min(i, 4) for i, s in enumerate(sections)}
    return [r[3] for r in records], [float(rank[r[2]]) for r in records], records


def bits(values):
    return [struct.pack("<d", float(v)) for v in np.ravel(values)]


def test_labels_of_a_few_whole_numbers_fit_classes_that_score_as_the_command(tmp_path):
    texts, labels, records = section_corpus()
    model = result_classifier.fit(texts, labels)
    assert list(model.classes) == [0, 1, 2, 3, 4]
    scores = model.score_classes(texts)
    assert scores.shape == (len(texts), 5)
    # score() is the class of the highest score.
    assert list(model.score(texts)) == [model.classes[i] for i in np.argmax(scores, axis=1)]
    report = model.report
    assert "classes\t5 (labels of 5 whole numbers)" in report["text"]
    # The dict holds the class fit's own figures, those its text prints.
    assert report["loss"] == "squared" and report["classes"] == [0, 1, 2, 3, 4]
    assert report["curve"][report["chosen"]]["lambda"] == report["lambda"]
    assert f"cv_accuracy\t{report['cv_accuracy']!r}\n" in report["text"]
    assert report["curve"][report["chosen"]]["accuracy"] == report["cv_accuracy"]

    path = tmp_path / "m.trcmodel"
    model.save(str(path))
    assert bits(result_classifier.load(str(path)).score_classes(texts)) == bits(scores)
    data = tmp_path / "d.csv"
    with open(data, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows([["package", "version", "section", "text", "label"]] + records)
    out = run([COMPANION, "score", "--model", str(path), str(data)]).stdout.decode()
    rows = list(csv.reader(out.splitlines()))
    assert rows[0] == ["line", "package", "score_0", "score_1", "score_2", "score_3", "score_4",
                       "class"]
    assert bits([[float(v) for v in r[2:7]] for r in rows[1:]]) == bits(scores)


def test_classes_can_be_asked_for_or_refused():
    texts, labels, _ = section_corpus()
    values = result_classifier.fit(texts, labels, classes=False)
    assert values.classes is None
    with pytest.raises(result_classifier.DataError):
        values.score_classes(texts[:2])
    two = result_classifier.fit(texts, [1.5 if y else 0.25 for y in labels], classes=True)
    assert list(two.classes) == [0.25, 1.5]
    with pytest.raises(TypeError):
        result_classifier.fit(texts, labels, classes="yes")
    with pytest.raises(result_classifier.DataError, match="real values"):
        result_classifier.fit(texts * 3, [i + 0.5 for i in range(len(texts) * 3)], classes=True)
