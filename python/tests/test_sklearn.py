"""The scikit-learn regressor (scripts/setup test installs scikit-learn: these
tests fail rather than skip without it). The classifier is in
test_sklearn_classifier.py."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import cross_val_score

import result_classifier
from result_classifier.sklearn import ResultClassifierRegressor


def corpus(workdir):
    import csv

    with open(workdir / "data" / "pair_output_1.csv", newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))[1:]
    return [r[3] for r in records], np.array([float(r[4]) for r in records])


def test_parameters_round_trip():
    # The defaults are train's, as values.
    assert ResultClassifierRegressor().get_params() == {
        "normalise": True, "ngrams": "auto", "components": None, "alpha": "auto"}
    estimator = ResultClassifierRegressor(ngrams=2, alpha=3.0)
    assert estimator.get_params() == {"normalise": True, "ngrams": 2, "components": None, "alpha": 3.0}
    copy = clone(estimator).set_params(components=5)
    assert copy.get_params()["components"] == 5 and estimator.components is None


def test_predict_gives_the_commands_scores(workdir, model_path):
    from test_score import command_scores

    texts, _ = corpus(workdir)
    estimator = ResultClassifierRegressor()
    with pytest.raises(NotFittedError):
        estimator.predict(texts)
    estimator.model_ = result_classifier.load(model_path)
    want = command_scores(workdir, model_path, [t.encode() for t in texts])
    assert estimator.predict(texts).tolist() == want
    assert estimator.predict(np.array(texts, dtype=object)[:, None]).tolist() == want


@pytest.mark.parametrize("normalise", [False, True])
def test_every_parameter_reaches_the_fit(workdir, normalise):
    texts, labels = corpus(workdir)
    estimator = ResultClassifierRegressor(normalise=normalise, ngrams=1, components=2, alpha=0.5)
    model = estimator.fit(texts, labels).model_
    assert (model.normalise, model.ngrams, model.components, model.lambda_) == (normalise, 1, 2, 0.5)


def test_cross_val_score(workdir):
    from sklearn.model_selection import KFold

    texts, labels = corpus(workdir)
    folds = KFold(3, shuffle=True, random_state=0)
    scores = cross_val_score(ResultClassifierRegressor(), texts, labels, cv=folds)
    assert scores.shape == (3,) and np.all(scores > 0.1)
    # A fold's score is R² on its held-out texts of a fit on the others.
    kept, held = next(folds.split(texts))
    model = result_classifier.fit([texts[i] for i in kept], labels[kept])
    predicted = model.score([texts[i] for i in held])
    r2 = 1 - np.sum((labels[held] - predicted) ** 2) / np.sum((labels[held] - labels[held].mean()) ** 2)
    assert scores[0] == pytest.approx(r2, rel=1e-12)


def test_grid_search_fits_with_each_value(workdir):
    from sklearn.model_selection import GridSearchCV

    texts, labels = corpus(workdir)
    from sklearn.model_selection import KFold

    grid = {"ngrams": [1, 2], "alpha": [0.5, "auto"]}
    search = GridSearchCV(ResultClassifierRegressor(), grid, cv=KFold(3, shuffle=True, random_state=0))
    search.fit(texts, labels)
    assert set(search.best_params_) == {"ngrams", "alpha"}
    best = search.best_estimator_.model_
    assert best.ngrams == search.best_params_["ngrams"]
    if search.best_params_["alpha"] != "auto":
        assert best.lambda_ == search.best_params_["alpha"]
    assert np.array_equal(search.predict(texts), best.score(texts))


def test_estimator_in_sklearns_machinery(workdir, model, monkeypatch):
    """cross_val_score and GridSearchCV over the estimator, with a stand-in fitter
    that records its calls and answers with the trained model."""
    from sklearn.model_selection import GridSearchCV

    import result_classifier.sklearn as estimator_module

    calls = []

    def fit(texts, labels, **options):
        assert isinstance(texts, list) and labels.dtype == np.float64 and len(texts) == len(labels)
        calls.append(options)
        return model

    monkeypatch.setattr(estimator_module._core, "fit", fit)
    texts, labels = corpus(workdir)
    scores = cross_val_score(ResultClassifierRegressor(ngrams=1), texts, labels, cv=3)
    assert scores.shape == (3,) and np.all(np.isfinite(scores))
    # The estimators fit values whatever the labels.
    assert calls == [{"classes": False, "normalise": True, "ngrams": 1, "lambda_": "auto"}] * 3
    calls.clear()
    search = GridSearchCV(ResultClassifierRegressor(), {"alpha": [1.0, "auto"]}, cv=2).fit(texts, labels)
    # Two folds for each value, then the refit with the first of the tied values.
    assert [c["lambda_"] for c in calls] == [1.0, 1.0, "auto", "auto", 1.0]
    assert np.array_equal(search.predict(texts[:5]), model.score(texts[:5]))
