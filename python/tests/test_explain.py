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
