"""The scikit-learn classifier: two classes fitted as the 0/1 labels they
stand for, its decision function, predictions, probabilities and refusals."""

import numpy as np
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.exceptions import NotFittedError
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import StratifiedKFold, cross_val_score

import result_classifier
from result_classifier.sklearn import ResultClassifierClassifier
from test_sklearn import corpus


@pytest.fixture(scope="module")
def data(workdir):
    texts, labels = corpus(workdir)
    ones = labels == 1
    assert set(labels.tolist()) == {0.0, 1.0} and 0 < ones.sum() < len(labels)
    return texts, ones


@pytest.fixture(scope="module")
def fitted_01(data):
    """The fit on the 0/1 labels themselves, with the estimator's options."""
    texts, ones = data
    return result_classifier.fit(texts, ones.astype(np.float64), ngrams=1, lambda_=1.0)


# Ways to spell the two classes; the second of each pair (in sorted order)
# is the class of the texts labelled 1.
CODINGS = {
    "bool": (False, True),
    "int": (3, 7),
    "float 0/1": (0.0, 1.0),
    "str": ("no", "yes"),
    "negative": (-1, 1),
}


@pytest.mark.parametrize("coding", CODINGS.values(), ids=CODINGS.keys())
def test_two_classes_are_the_fit_on_0_1(data, fitted_01, coding):
    texts, ones = data
    y = np.where(ones, coding[1], coding[0])
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit(texts, y)
    assert estimator.classes_.tolist() == list(coding) and estimator.classes_.dtype == y.dtype
    want = fitted_01.score(texts)
    decision = estimator.decision_function(texts)
    assert np.array_equal(decision, want - 0.5)
    predicted = estimator.predict(texts)
    assert predicted.dtype == y.dtype
    assert predicted.tolist() == [coding[1] if s > 0.5 else coding[0] for s in want.tolist()]
    assert estimator.score(texts, y) == np.mean(predicted == y)
    assert 0.5 < estimator.score(texts, y) <= 1.0


def test_classes_in_a_list_of_str(data, fitted_01):
    texts, ones = data
    y = ["spam" if o else "ham" for o in ones]
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit(texts, y)
    assert estimator.classes_.tolist() == ["ham", "spam"]
    assert np.array_equal(estimator.decision_function(texts), fitted_01.score(texts) - 0.5)


REFUSED = {
    "three classes": (lambda n: np.arange(n) % 3, "supports only two classes for now, but y holds 3: 0, 1, 2"),
    "many classes": (lambda n: np.arange(n) % 9, "but y holds 9: 0, 1, 2, 3, 4, ..."),
    "one class": (lambda n: np.full(n, "a"), "needs two classes to fit, but y holds one: 'a'"),
    "continuous": (lambda n: np.linspace(0, 1, n), "Unknown label type"),
    "a label short": (lambda n: np.arange(n - 1) % 2, "one label per text"),
    "two columns": (lambda n: np.zeros((n, 2)), "one label per text"),
}


@pytest.mark.parametrize("labels, message", REFUSED.values(), ids=REFUSED.keys())
def test_labels_refused(data, monkeypatch, labels, message):
    import result_classifier.sklearn as estimator_module

    def fit(*args, **kwargs):
        raise AssertionError("the fit is not reached")

    monkeypatch.setattr(estimator_module._core, "fit", fit)
    texts, _ = data
    estimator = ResultClassifierClassifier()
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(".", r"\.")):
        estimator.fit(texts, labels(len(texts)))
    assert not hasattr(estimator, "classes_")


class WithProbabilities:
    """A fitted model that also gives probabilities, as a model of the logistic
    loss or a calibrated one does."""

    def __init__(self, model):
        self.model = model

    def score(self, texts):
        return self.model.score(texts)

    def probabilities(self, texts):
        return 1 / (1 + np.exp(-4 * (self.model.score(texts) - 0.5)))


def test_predict_proba_only_where_the_model_gives_probabilities(data, fitted_01, monkeypatch):
    import result_classifier.sklearn as estimator_module

    texts, ones = data
    # The C++ model of 0/1 labels gives probabilities (Platt's sigmoid for
    # least squares): predict_proba is the model's own.
    estimator = ResultClassifierClassifier()
    estimator.classes_ = np.array([False, True])
    estimator.model_ = fitted_01
    assert np.array_equal(estimator.predict_proba(texts)[:, 1], fitted_01.probabilities(texts))

    monkeypatch.setattr(estimator_module._core, "fit", lambda *a, **k: WithProbabilities(fitted_01))
    estimator = ResultClassifierClassifier().fit(texts, ones)
    p = WithProbabilities(fitted_01).probabilities(texts)
    proba = estimator.predict_proba(texts)
    assert proba.shape == (len(texts), 2)
    assert np.array_equal(proba[:, 1], p) and np.array_equal(proba[:, 0], 1 - p)
    assert np.allclose(np.exp(estimator.predict_log_proba(texts)), proba, rtol=1e-15, atol=0)


def test_predict_proba_appears_with_the_models_method(monkeypatch):
    """Unfitted, the estimator answers for the model class it will fit."""
    monkeypatch.setattr(result_classifier.Model, "probabilities", lambda self, texts: None, raising=False)
    assert hasattr(ResultClassifierClassifier(), "predict_proba")


def test_unfitted(data):
    texts, _ = data
    for method in ("predict", "decision_function"):
        with pytest.raises(NotFittedError):
            getattr(ResultClassifierClassifier(), method)(texts)


def test_cross_validated_auc(data):
    """scoring="roc_auc" reads decision_function; a fold's figure is the AUC of a
    fit on the other folds, ranked by its scores."""
    texts, ones = data
    y = np.where(ones, "yes", "no")
    folds = StratifiedKFold(3, shuffle=True, random_state=0)
    aucs = cross_val_score(ResultClassifierClassifier(ngrams=1), texts, y, cv=folds, scoring="roc_auc")
    kept, held = next(folds.split(texts, y))
    model = result_classifier.fit([texts[i] for i in kept], ones[kept].astype(np.float64), ngrams=1)
    scores = model.score([texts[i] for i in held])
    # The AUC by its definition: the share of (1, 0) pairs ranked right, ties half.
    pos, neg = scores[ones[held]], scores[~ones[held]]
    auc = (np.sum(pos[:, None] > neg[None, :]) + 0.5 * np.sum(pos[:, None] == neg[None, :])) / (len(pos) * len(neg))
    assert aucs[0] == pytest.approx(auc, rel=1e-12)
    assert np.all(aucs > 0.6)
    assert roc_auc_score(ones[held], scores) == pytest.approx(auc, rel=1e-12)


def test_calibrated_probabilities(data):
    """CalibratedClassifierCV makes probabilities of the decision function."""
    texts, ones = data
    calibrated = CalibratedClassifierCV(ResultClassifierClassifier(ngrams=1, alpha=1.0), cv=3)
    proba = calibrated.fit(texts, ones).predict_proba(texts)
    assert proba.shape == (len(texts), 2) and np.allclose(proba.sum(axis=1), 1)
    assert np.all((proba >= 0) & (proba <= 1))
    # Sigmoids of increasing scores: the same order as one fit's scores, roughly.
    assert roc_auc_score(ones, proba[:, 1]) > 0.8
