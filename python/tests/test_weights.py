"""Weighted fits: sample_weight and class_weight on fit and on both estimators,
each the one C++ rule (weights of 1 are no weights, balanced is n/(k·n_c))."""

import numpy as np
import pytest

import result_classifier
from result_classifier.sklearn import ResultClassifierClassifier, ResultClassifierRegressor
from test_fit import example_corpus


@pytest.fixture(scope="module")
def example():
    return example_corpus()


def test_weights_of_one_are_no_weights_and_balanced_is_its_definition(example):
    texts, labels = example
    plain = result_classifier.fit(texts, labels, lambda_=0.5)
    ones = result_classifier.fit(texts, labels, lambda_=0.5, sample_weight=np.ones(len(labels)))
    assert np.array_equal(plain.score(texts), ones.score(texts))
    n, positives = len(labels), labels.sum()
    by_hand = np.where(labels == 1, n / (2 * positives), n / (2 * (n - positives)))
    balanced = result_classifier.fit(texts, labels, lambda_=0.5, class_weight="balanced")
    weighted = result_classifier.fit(texts, labels, lambda_=0.5, sample_weight=by_hand)
    assert np.array_equal(balanced.score(texts), weighted.score(texts))
    assert not np.array_equal(balanced.score(texts), plain.score(texts))
    assert "weights\tbalanced" in balanced.report["text"]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"sample_weight": "w"}, ValueError, "could not convert"),
        ({"sample_weight": [1.0, 2.0]}, result_classifier.DataError, "2 weights for 400 labels"),
        ({"sample_weight": np.zeros(400)}, result_classifier.DataError,
         "sample_weight must be finite numbers above 0, and weight 1 is 0"),
        ({"class_weight": "even"}, result_classifier.DataError,
         "class_weight must be none or balanced, not even"),
        ({"class_weight": 3}, TypeError, "class_weight must be None or \"balanced\", not int"),
        ({"class_weight": "balanced", "components": 3}, result_classifier.DataError,
         "components fits without weights: leave out components or class_weight"),
    ],
)
def test_bad_weights_are_refused(example, kwargs, error, message):
    texts, labels = example
    with pytest.raises(error, match=message):
        result_classifier.fit(texts, labels, **kwargs)


def test_the_estimators_pass_their_weights_on(example):
    texts, labels = example
    weights = 1 + np.arange(len(labels)) % 3
    regressor = ResultClassifierRegressor(alpha=0.5).fit(texts, labels, sample_weight=weights)
    direct = result_classifier.fit(texts, labels, classes=False, lambda_=0.5, sample_weight=weights)
    assert np.array_equal(regressor.predict(texts), direct.score(texts))
    # A dict of class weights is the weights of each text's class.
    classes = np.where(labels == 1, "yes", "no")
    by_dict = ResultClassifierClassifier(alpha=0.5, class_weight={"yes": 3.0}).fit(texts, classes)
    by_sample = ResultClassifierClassifier(alpha=0.5).fit(
        texts, classes, sample_weight=np.where(labels == 1, 3.0, 1.0)
    )
    assert np.array_equal(by_dict.decision_function(texts), by_sample.decision_function(texts))
    balanced = ResultClassifierClassifier(alpha=0.5, class_weight="balanced").fit(texts, classes)
    direct = result_classifier.fit(texts, labels, classes=False, lambda_=0.5, class_weight="balanced")
    assert np.array_equal(balanced.decision_function(texts), direct.score(texts) - 0.5)


def test_classes_are_weighed_alike():
    """Five classes: balanced is n/(k·n_c) per text, in the classifier as in fit."""
    from test_classes import section_corpus

    texts, labels, _ = section_corpus()
    labels = np.array(labels)
    values, counts = np.unique(labels, return_counts=True)
    by_hand = (len(labels) / (len(values) * counts))[np.searchsorted(values, labels)]
    balanced = result_classifier.fit(texts, labels, classes=True, lambda_=0.5, class_weight="balanced")
    weighted = result_classifier.fit(texts, labels, classes=True, lambda_=0.5, sample_weight=by_hand)
    plain = result_classifier.fit(texts, labels, classes=True, lambda_=0.5)
    assert np.array_equal(balanced.score_classes(texts), weighted.score_classes(texts))
    assert not np.array_equal(balanced.score_classes(texts), plain.score_classes(texts))
    estimator = ResultClassifierClassifier(alpha=0.5, class_weight="balanced").fit(texts, labels)
    assert np.array_equal(estimator.decision_function(texts), balanced.score_classes(texts))
