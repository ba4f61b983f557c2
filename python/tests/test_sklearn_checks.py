"""scikit-learn's estimator contract for both estimators: the library's own
checks where they apply to text input, and the rest of the contract on
texts (see result_classifier.sklearn's docstring for which checks do not
apply and why)."""

import pickle
import types
import warnings

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, clone, is_classifier, is_regressor
from sklearn.exceptions import SkipTestWarning
from sklearn.utils import estimator_checks

from result_classifier.sklearn import ResultClassifierClassifier, ResultClassifierRegressor
from test_sklearn import corpus

ESTIMATORS = {"regressor": ResultClassifierRegressor, "classifier": ResultClassifierClassifier}

# scikit-learn's checks that need no data, or only predict on an unfitted
# estimator: they hold for text input as they are.
NO_DATA_CHECKS = [
    "check_parameters_default_constructible",
    "check_no_attributes_set_in_init",
    "check_get_params_invariance",
    "check_set_params",
    "check_estimators_unfitted",
]


def sklearn_version():
    return tuple(int(part) for part in sklearn.__version__.split(".")[:2])


@pytest.mark.parametrize("check", NO_DATA_CHECKS)
@pytest.mark.parametrize("cls", ESTIMATORS.values(), ids=ESTIMATORS.keys())
def test_sklearns_checks_without_data(cls, check):
    getattr(estimator_checks, check)(cls.__name__, cls())


@pytest.mark.parametrize("cls", ESTIMATORS.values(), ids=ESTIMATORS.keys())
def test_check_estimator_leaves_out_the_checks_on_numbers(cls):
    """check_estimator passes, and says it ran no check that needs numeric X."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        estimator_checks.check_estimator(cls())
    assert any(issubclass(w.category, SkipTestWarning) and "string" in str(w.message) for w in caught)


def test_estimator_types():
    assert is_regressor(ResultClassifierRegressor()) and not is_classifier(ResultClassifierRegressor())
    assert is_classifier(ResultClassifierClassifier()) and not is_regressor(ResultClassifierClassifier())


@pytest.mark.parametrize("cls", ESTIMATORS.values(), ids=ESTIMATORS.keys())
def test_tags_say_text_input(cls):
    if sklearn_version() >= (1, 6):
        tags = sklearn.utils.get_tags(cls())
        assert tags.input_tags.string and not tags.input_tags.two_d_array and tags.target_tags.required
        if cls is ResultClassifierClassifier:
            assert tags.estimator_type == "classifier" and not tags.classifier_tags.multi_class
        return
    from sklearn.utils._tags import _safe_tags

    tags = _safe_tags(cls())
    assert tags["X_types"] == ["string"] and tags["requires_y"]
    assert tags["binary_only"] == (cls is ResultClassifierClassifier)


@pytest.mark.skipif(sklearn_version() >= (1, 6), reason="scikit-learn reads __sklearn_tags__ itself (above)")
@pytest.mark.parametrize("cls", ESTIMATORS.values(), ids=ESTIMATORS.keys())
def test_sklearn_tags_on_the_default_tags(cls, monkeypatch):
    """Before scikit-learn 1.6 nothing calls __sklearn_tags__: it is checked on
    a stand-in of the default tags that 1.6's BaseEstimator would give."""

    def default_tags(self):
        return types.SimpleNamespace(
            input_tags=types.SimpleNamespace(two_d_array=True, string=False),
            target_tags=types.SimpleNamespace(required=False),
            classifier_tags=types.SimpleNamespace(multi_class=True) if is_classifier(self) else None,
        )

    monkeypatch.setattr(BaseEstimator, "__sklearn_tags__", default_tags, raising=False)
    tags = cls().__sklearn_tags__()
    assert (tags.input_tags.two_d_array, tags.input_tags.string, tags.target_tags.required) == (False, True, True)
    if cls is ResultClassifierClassifier:
        assert tags.classifier_tags.multi_class is False


def targets(cls, labels):
    return labels if cls is ResultClassifierRegressor else np.where(labels == 1, "yes", "no")


def outputs(estimator, texts):
    out = [estimator.predict(texts)]
    if hasattr(estimator, "decision_function"):
        out.append(estimator.decision_function(texts))
    return out


@pytest.mark.parametrize("cls", ESTIMATORS.values(), ids=ESTIMATORS.keys())
def test_contract_on_texts(workdir, cls):
    """What the checks on numbers ask, asked on texts: fit returns self and
    changes no parameter, sets nothing public but what ends in _, a second
    fit and a pickled copy predict the same, a clone is unfitted."""
    texts, labels = corpus(workdir)
    y = targets(cls, labels)
    estimator = cls(ngrams=1, alpha=2.0)
    before = estimator.get_params()
    public_before = {k for k in vars(estimator) if not k.startswith("_")}
    assert estimator.fit(texts, y) is estimator
    assert estimator.get_params() == before
    added = {k for k in vars(estimator) if not k.startswith("_")} - public_before
    assert added and all(k.endswith("_") for k in added)
    first = outputs(estimator, texts)

    again = [o.copy() for o in outputs(estimator.fit(texts, y), texts)]
    copy = pickle.loads(pickle.dumps(estimator))
    for a, b, c in zip(first, again, outputs(copy, texts)):
        assert np.array_equal(a, b) and np.array_equal(a, c)
    # Order and subsets of the samples do not change a text's output.
    order = np.random.default_rng(0).permutation(len(texts))
    for whole, part in zip(first, outputs(estimator, [texts[i] for i in order[:50]])):
        assert np.array_equal(whole[order[:50]], part)

    fresh = clone(estimator)
    assert fresh.get_params() == before and not hasattr(fresh, "model_")
