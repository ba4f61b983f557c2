"""The scikit-learn classifier: two classes fitted as the 0/1 labels they
stand for, more as a model of classes on their positions in classes_; its
decision function, predictions, probabilities and refusals, and the
classifier in scikit-learn's machinery (cross-validation with the
classification scorers, calibration, grid search, pipelines)."""

import math

import numpy as np
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.exceptions import NotFittedError
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import GridSearchCV, KFold, StratifiedKFold, cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

import result_classifier
from result_classifier.sklearn import ResultClassifierClassifier
from test_classes import section_corpus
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


@pytest.fixture(scope="module")
def sections():
    """The example texts and their sections: the four largest, the rest "other"."""
    texts, ranks, records = section_corpus()
    names = np.array([r[2] if rank < 4 else "other" for r, rank in zip(records, ranks)])
    return texts, names


@pytest.fixture(scope="module")
def fitted_sections(sections):
    """A model of classes fitted to each text's position among the sorted names."""
    texts, names = sections
    order = sorted(set(names.tolist()))
    positions = np.array([order.index(n) for n in names], dtype=np.float64)
    return order, result_classifier.fit(texts, positions, classes=True, ngrams=1, lambda_=1.0)


def auc(positive_scores, negative_scores):
    """The AUC by its definition: the share of (positive, negative) pairs ranked right, ties half."""
    pos, neg = np.asarray(positive_scores)[:, None], np.asarray(negative_scores)[None, :]
    return (np.sum(pos > neg) + 0.5 * np.sum(pos == neg)) / (pos.size * neg.size)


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


def test_the_logistic_loss_decides_at_0(data):
    texts, ones = data
    model = result_classifier.fit(texts, ones.astype(np.float64), ngrams=1, lambda_=1.0, loss="logistic")
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0, loss="logistic").fit(texts, ones)
    assert estimator.model_.loss == "logistic"
    assert np.array_equal(estimator.decision_function(texts), model.score(texts))
    assert np.array_equal(estimator.predict(texts), model.score(texts) > 0)
    assert np.array_equal(estimator.predict_proba(texts)[:, 1], model.probabilities(texts))


# Ways to spell five classes: each maps the sorted section names to labels
# whose own order may differ from the names'.
MANY = {
    "str": lambda name: name,
    "int, out of order": lambda name: {"doc": 7, "libdevel": -2, "libs": 30, "other": 0, "python": 5}[name],
    "whole floats": lambda name: {"doc": 1.0, "libdevel": 2.0, "libs": 3.0, "other": 4.0, "python": 5.0}[name],
}


@pytest.mark.parametrize("spell", MANY.values(), ids=MANY.keys())
def test_many_classes_are_a_model_of_their_positions(sections, fitted_sections, spell):
    texts, names = sections
    order, model = fitted_sections
    y = np.array([spell(n) for n in names])
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit(texts, y)
    labels = sorted({spell(n) for n in order})
    assert estimator.classes_.tolist() == labels and estimator.classes_.dtype == y.dtype
    # Column j is the class labels[j]: the reference's columns are the names'
    # order, permuted to the labels' own (each class's scorer is the fit of
    # its indicator alone, bit for bit, wherever the class stands).
    column_of = [order.index(next(n for n in order if spell(n) == label)) for label in labels]
    want = model.score_classes(texts)[:, column_of]
    decision = estimator.decision_function(texts)
    assert decision.shape == (len(texts), 5)
    assert np.array_equal(decision, want)
    predicted = estimator.predict(texts)
    assert predicted.tolist() == [labels[j] for j in np.argmax(decision, axis=1)]
    assert estimator.score(texts, y) == np.mean(predicted == y) > 0.5


def test_probabilities_of_many_classes_are_a_softmax_of_the_scores(sections, fitted_sections):
    texts, names = sections
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit(texts, names)
    scores = estimator.decision_function(texts)
    # Scores of one-vs-rest least squares sum to about 1, and some are below 0.
    assert np.allclose(scores.sum(axis=1), 1, atol=1e-3) and np.any(scores < 0)
    proba = estimator.predict_proba(texts)
    assert np.array_equal(proba, estimator.model_.probabilities(texts))
    # The softmax of score / T, T fitted on the cross-validated scores.
    temperature = estimator.model_.report["temperature"]
    assert 0 < temperature < 1
    for row, p in zip(scores, proba):
        e = np.exp((row - row.max()) / temperature)
        assert p.tolist() == pytest.approx((e / e.sum()).tolist(), rel=1e-12, abs=0)
    assert np.allclose(proba.sum(axis=1), 1, rtol=0, atol=1e-15)
    assert np.all(proba > 0)
    assert np.array_equal(estimator.classes_[np.argmax(proba, axis=1)], estimator.predict(texts))
    assert np.array_equal(estimator.predict_log_proba(texts), np.log(proba))
    assert np.all(np.isfinite(estimator.predict_log_proba(texts)))


class WithProbabilities:
    """A fitted model that gives probabilities of its own: for classes, a row
    per text (as a model of classes might); for one score, P(label 1)."""

    def __init__(self, model, loss="squared"):
        self.model, self.loss = model, loss
        self.classes = model.classes

    def score(self, texts):
        return self.model.score(texts)

    def score_classes(self, texts):
        return self.model.score_classes(texts)

    def probabilities(self, texts):
        if self.classes is None:
            return 1 / (1 + np.exp(-4 * (self.model.score(texts) - 0.5)))
        e = np.exp(self.model.score_classes(texts))
        return e / e.sum(axis=1, keepdims=True)


def test_probabilities_of_many_logistic_classes_are_normalised_sigmoids(sections):
    texts, names = sections
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0, loss="logistic").fit(texts, names)
    assert estimator.model_.loss == "logistic"
    scores = estimator.decision_function(texts)
    proba = estimator.predict_proba(texts)
    for row, p in zip(scores, proba):
        sigmoids = [1 / (1 + math.exp(-s)) for s in row]
        assert p.tolist() == pytest.approx([s / sum(sigmoids) for s in sigmoids], rel=1e-12)
    assert np.array_equal(proba, estimator.model_.probabilities(texts))
    assert np.array_equal(estimator.classes_[np.argmax(proba, axis=1)], estimator.predict(texts))


def test_predict_proba_is_the_models_own_where_it_has_them(data, fitted_01, sections, fitted_sections,
                                                           monkeypatch):
    import result_classifier.sklearn as estimator_module

    texts, ones = data
    # The C++ model of 0/1 labels gives probabilities (Platt's sigmoid for
    # least squares): predict_proba is the model's own.
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit(texts, ones)
    assert np.array_equal(estimator.predict_proba(texts)[:, 1], fitted_01.probabilities(texts))

    for model, (x, y) in ((fitted_01, data), (fitted_sections[1], sections)):
        own = WithProbabilities(model)
        monkeypatch.setattr(estimator_module._core, "fit", lambda *a, **k: own)
        estimator = ResultClassifierClassifier().fit(x, y)
        proba = estimator.predict_proba(x)
        p = own.probabilities(x)
        assert proba.shape == (len(x), len(estimator.classes_))
        assert np.array_equal(proba, np.column_stack([1 - p, p]) if p.ndim == 1 else p)
        assert np.allclose(np.exp(estimator.predict_log_proba(x)), proba, rtol=1e-15, atol=0)


REFUSED = {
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


def test_classes_are_fitted_on_all_terms(sections):
    texts, names = sections
    with pytest.raises(result_classifier.DataError, match="components"):
        ResultClassifierClassifier(components=3).fit(texts, names)


def test_unfitted(data):
    texts, _ = data
    for method in ("predict", "decision_function", "predict_proba", "predict_log_proba"):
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
    assert aucs[0] == pytest.approx(auc(scores[ones[held]], scores[~ones[held]]), rel=1e-12)
    assert np.all(aucs > 0.6)


def test_cross_validated_figures_of_many_classes(sections):
    """accuracy and f1_macro from predict, roc_auc_ovr from predict_proba: a
    fold's figures by their definitions, on a fit on the other folds."""
    texts, names = sections
    folds = KFold(3, shuffle=True, random_state=1)
    estimator = ResultClassifierClassifier(ngrams=1, alpha=1.0)
    figures = {scoring: cross_val_score(estimator, texts, names, cv=folds, scoring=scoring)
               for scoring in ("accuracy", "f1_macro", "roc_auc_ovr")}
    kept, held = next(folds.split(texts))
    fitted = ResultClassifierClassifier(ngrams=1, alpha=1.0).fit([texts[i] for i in kept], names[kept])
    truth = names[held]
    predicted = fitted.predict([texts[i] for i in held])
    proba = fitted.predict_proba([texts[i] for i in held])
    f1 = []
    for c in fitted.classes_:
        tp = np.sum((predicted == c) & (truth == c))
        fp, fn = np.sum((predicted == c) & (truth != c)), np.sum((predicted != c) & (truth == c))
        f1.append(0.0 if tp == 0 else 2 * tp / (2 * tp + fp + fn))
    ovr = [auc(proba[truth == c, j], proba[truth != c, j]) for j, c in enumerate(fitted.classes_)]
    assert figures["accuracy"][0] == np.mean(predicted == truth)
    assert figures["f1_macro"][0] == pytest.approx(np.mean(f1), rel=1e-12)
    assert figures["roc_auc_ovr"][0] == pytest.approx(np.mean(ovr), rel=1e-12)
    assert np.all(figures["accuracy"] > 0.5) and np.all(figures["roc_auc_ovr"] > 0.7)


@pytest.mark.parametrize("labels", ["two", "many"])
def test_calibrated_probabilities(data, sections, labels):
    """CalibratedClassifierCV makes probabilities of the decision function."""
    texts, y = data if labels == "two" else sections
    calibrated = CalibratedClassifierCV(ResultClassifierClassifier(ngrams=1, alpha=1.0), cv=3)
    proba = calibrated.fit(texts, y).predict_proba(texts)
    k = len(np.unique(y))
    assert proba.shape == (len(texts), k) and np.allclose(proba.sum(axis=1), 1)
    assert np.all((proba >= 0) & (proba <= 1))
    assert np.mean(calibrated.classes_[np.argmax(proba, axis=1)] == y) > (0.7 if k == 2 else 0.6)


def test_grid_search_over_a_pipeline(sections):
    """A pipeline's step takes the texts the step before gives; the search
    sets the classifier's parameters through it and refits the best."""
    texts, names = sections
    shout = FunctionTransformer(lambda X: [t.upper() for t in X])
    pipeline = Pipeline([("shout", shout), ("classify", ResultClassifierClassifier(ngrams=1))])
    search = GridSearchCV(pipeline, {"classify__alpha": [0.3, 3.0]}, cv=KFold(3, shuffle=True, random_state=0),
                          scoring="f1_macro").fit(texts, names)
    best = search.best_estimator_.named_steps["classify"]
    assert best.model_.lambda_ == search.best_params_["classify__alpha"]
    shouted = [t.upper() for t in texts]
    alone = ResultClassifierClassifier(ngrams=1, alpha=best.alpha).fit(shouted, names)
    assert np.array_equal(search.predict(texts[:40]), alone.predict(shouted[:40]))
    assert np.array_equal(search.predict_proba(texts[:40]), alone.predict_proba(shouted[:40]))
