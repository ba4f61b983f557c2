"""Model.explain: the terms that add most to a text's score and take most from it."""

import csv
import math
import os

import pytest

import result_classifier
from conftest import SOURCE_DIR

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv")


@pytest.fixture(scope="module")
def fitted():
    with open(EXAMPLE, newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))[1:]
    texts = [r[3] for r in records]
    return result_classifier.fit(texts, [float(r[4]) for r in records]), texts


def test_the_bias_and_every_contribution_add_up_to_the_score(fitted):
    model, texts = fitted
    scores = model.score(texts)
    for text, score in zip(texts, scores):
        terms, bias = model.explain(text, top=100000)
        assert bias == model.parameters[0]
        total = bias + math.fsum(c for _, c in terms)
        assert math.isclose(total, score, rel_tol=1e-12, abs_tol=1e-12)
        ups = [c for _, c in terms if c > 0]
        downs = [c for _, c in terms if c < 0]
        assert [c for _, c in terms] == ups + downs  # adds first, then takes
        assert ups == sorted(ups, reverse=True) and downs == sorted(downs)


def test_top_limits_each_side_and_bytes_read_as_str(fitted):
    model, texts = fitted
    text = max(texts, key=len)
    everything, _ = model.explain(text, top=100000)
    shown, _ = model.explain(text.encode(), top=2)
    ups = [t for t in everything if t[1] > 0][:2]
    downs = [t for t in everything if t[1] < 0][:2]
    assert shown == ups + downs
    assert len(model.explain(text)[0]) <= 20  # top=10 each way by default
    assert all(isinstance(term, str) for term, _ in shown)


def test_a_model_of_kind_lsi_is_refused(model):
    with pytest.raises(result_classifier.DataError, match="trainer's LSI model"):
        model.explain("a library")


def test_a_model_of_classes_explains_the_predicted_class_or_the_one_asked_for():
    topics = ["red apple pie", "blue ocean waves", "green forest tree"]
    texts = [f"{topics[i % 3]} {['sweet', 'deep', 'tall'][i // 3 % 3]}" for i in range(27)]
    model = result_classifier.fit(texts, [float(i % 3 * 2) for i in range(27)])
    assert list(model.classes) == [0.0, 2.0, 4.0]
    predicted = model.score(texts)
    scores = model.score_classes(texts)
    for i, text in enumerate(texts):
        terms, bias, value = model.explain(text, top=100000)
        assert value == predicted[i]
        c = list(model.classes).index(value)
        assert math.isclose(bias + math.fsum(t for _, t in terms), scores[i][c], rel_tol=1e-12, abs_tol=1e-12)
        terms, bias, value = model.explain(text, top=100000, class_=4)
        assert value == 4.0
        assert math.isclose(bias + math.fsum(t for _, t in terms), scores[i][2], rel_tol=1e-12, abs_tol=1e-12)
    with pytest.raises(result_classifier.DataError, match=r"class_: 3 is not a class of this model \(its classes: 0, 2, 4\)"):
        model.explain(texts[0], class_=3)


def test_class_with_a_model_of_one_score_is_refused(fitted):
    model, texts = fitted
    with pytest.raises(result_classifier.DataError, match="has one score"):
        model.explain(texts[0], class_=1)
