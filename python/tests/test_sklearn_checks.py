"""scikit-learn's estimator contract for both estimators: the library's own
checks where they apply to text input (NOT_APPLICABLE lists those that do
not, and why), and the rest of the contract on texts."""

import functools
import inspect
import pickle
import types
import warnings

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, clone, is_classifier, is_regressor
from sklearn.exceptions import NotFittedError, SkipTestWarning
from sklearn.utils import estimator_checks
from sklearn.utils.validation import check_is_fitted

from result_classifier.sklearn import ResultClassifierClassifier, ResultClassifierRegressor
from test_classes import section_corpus
from test_sklearn import corpus

ESTIMATORS = {"regressor": ResultClassifierRegressor, "classifier": ResultClassifierClassifier}

# scikit-learn's checks that do not apply to text input: each feeds numeric
# arrays as X (random numbers, blobs, iris; some with NaN, complex numbers,
# a float32 memmap, a single feature or sample) and judges what the
# estimator makes of them, where a text estimator can only refuse them (it
# raises TypeError or ValueError, "X must be a sequence of texts"). The
# contract they check on numbers is checked on texts below
# (test_contract_on_texts) and in test_sklearn*.py.
NUMERIC_X = "feeds numeric X and judges the fit on it"
NOT_APPLICABLE = {
    **dict.fromkeys([
        "check_estimators_dtypes", "check_fit_score_takes_y", "check_estimators_fit_returns_self",
        "check_dtype_object", "check_pipeline_consistency", "check_estimators_overwrite_params",
        "check_estimators_pickle", "check_methods_sample_order_invariance", "check_methods_subset_invariance",
        "check_dict_unchanged", "check_dont_overwrite_parameters", "check_fit_idempotent",
        "check_fit_check_is_fitted", "check_n_features_in", "check_fit2d_predict1d", "check_supervised_y_2d",
        "check_regressors_train", "check_regressor_data_not_an_array", "check_regressors_no_decision_function",
        "check_regressors_int", "check_classifier_data_not_an_array", "check_classifiers_classes",
        "check_classifiers_train", "check_decision_proba_consistency",
    ], NUMERIC_X),
    # With sample_weight in fit, scikit-learn adds these, on numbers too.
    **dict.fromkeys([
        "check_sample_weights_pandas_series", "check_sample_weights_not_an_array", "check_sample_weights_list",
        "check_sample_weights_shape", "check_sample_weights_not_overwritten", "check_sample_weights_invariance",
        "check_classifiers_one_label_sample_weights",
    ], NUMERIC_X + " with sample weights"),
    # With class_weight a parameter, these (test_weights.py weighs classes on texts).
    **dict.fromkeys([
        "check_class_weight_classifiers", "check_class_weight_balanced_classifiers",
        "check_class_weight_balanced_linear_classifier",
    ], NUMERIC_X + " with class weights"),
    "check_complex_data": "wants complex numbers refused as such; a text estimator refuses every number alike",
    "check_estimators_empty_data_messages": "wants numeric arrays of no feature refused in check_array's words",
    "check_estimators_nan_inf": "wants NaN and infinity in numeric X refused in check_array's words",
    "check_fit2d_1sample": "wants a numeric row refused in check_array's words",
    "check_fit2d_1feature": NUMERIC_X + " of a single column",
    "check_fit1d": "wants a 1-d X refused: a 1-d X is what a text estimator takes (a text per sample)",
}
# One estimator's: the regressor refuses numeric X before its labels, so
# the check would pass on that refusal, not on the labels' (the fit's refusal
# of labels that are not finite is tested in test_fit.py).
NOT_APPLICABLE_TO = {("regressor", "check_supervised_y_no_nan"): "refuses the numeric X before the labels"}


def check_name(check):
    return check.func.__name__ if isinstance(check, functools.partial) else check.__name__


def check_id(check):
    if not isinstance(check, functools.partial):
        return check.__name__
    return "%s(%s)" % (check.func.__name__, ", ".join("%s=%s" % kv for kv in sorted(check.keywords.items())))


def all_checks(cls):
    """Every check check_estimator would run if the estimator took numeric arrays."""

    class AsNumbers(cls):
        def _more_tags(self):
            return {"X_types": ["2darray"], "requires_y": True}

        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.input_tags.two_d_array, tags.input_tags.string = True, False
            return tags

    AsNumbers.__name__ = cls.__name__
    # From scikit-learn 1.6 the list takes whether to add the legacy checks.
    legacy = {"legacy": True} if "legacy" in inspect.signature(estimator_checks._yield_all_checks).parameters else {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return list(estimator_checks._yield_all_checks(AsNumbers(), **legacy))


CHECKS = [pytest.param(key, cls, check, id="%s-%s" % (key, check_id(check)))
          for key, cls in ESTIMATORS.items() for check in all_checks(cls)]


@pytest.mark.parametrize("key, cls, check", CHECKS)
def test_sklearns_checks(key, cls, check):
    """Each of scikit-learn's checks: run where it applies to text input, and
    passing; skipped, with the reason, where it does not."""
    reason = NOT_APPLICABLE_TO.get((key, check_name(check))) or NOT_APPLICABLE.get(check_name(check))
    if reason:
        pytest.skip(reason)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SkipTestWarning)
        # scikit-learn's own cast of a NaN label to int, on the way to refusing it.
        warnings.simplefilter("ignore", RuntimeWarning)
        check(cls.__name__, cls())


def sklearn_version():
    return tuple(int(part) for part in sklearn.__version__.split(".")[:2])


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
            assert tags.estimator_type == "classifier" and tags.classifier_tags.multi_class
        return
    from sklearn.utils._tags import _safe_tags

    tags = _safe_tags(cls())
    assert tags["X_types"] == ["string"] and tags["requires_y"] and not tags["binary_only"]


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
        assert tags.classifier_tags.multi_class is True


def outputs(estimator, texts):
    return [getattr(estimator, method)(texts) for method in ("predict", "decision_function", "predict_proba")
            if hasattr(estimator, method)]


def regressor_data(workdir):
    return corpus(workdir)


def two_classes(workdir):
    texts, labels = corpus(workdir)
    return texts, np.where(labels == 1, "yes", "no")


def many_classes(workdir):
    texts, ranks, _ = section_corpus()
    return texts, np.array(ranks).astype(int) * 10


CONTRACTS = {
    "regressor": (ResultClassifierRegressor, regressor_data),
    "two classes": (ResultClassifierClassifier, two_classes),
    "many classes": (ResultClassifierClassifier, many_classes),
}


@pytest.mark.parametrize("cls, data", CONTRACTS.values(), ids=CONTRACTS.keys())
def test_contract_on_texts(workdir, cls, data):
    """What the checks on numbers ask, asked on texts: fit returns self and
    changes no parameter, sets nothing public but what ends in _, predicting
    changes nothing, a second fit and a pickled copy predict the same, a
    text's output does not depend on the others in the batch, a clone is
    unfitted, no text is refused, and the probabilities follow the decision
    function."""
    texts, y = data(workdir)
    estimator = cls(ngrams=1, alpha=2.0)
    before = estimator.get_params()
    public_before = {k for k in vars(estimator) if not k.startswith("_")}
    with pytest.raises(NotFittedError):
        check_is_fitted(estimator)
    assert estimator.fit(texts, y) is estimator
    check_is_fitted(estimator)
    assert estimator.get_params() == before and estimator.n_features_in_ == 1
    added = {k for k in vars(estimator) if not k.startswith("_")} - public_before
    assert added and all(k.endswith("_") for k in added)
    state = dict(vars(estimator))
    first = outputs(estimator, texts)
    assert vars(estimator) == state

    again = [o.copy() for o in outputs(estimator.fit(texts, y), texts)]
    copy = pickle.loads(pickle.dumps(estimator))
    for a, b, c in zip(first, again, outputs(copy, texts)):
        assert np.array_equal(a, b) and np.array_equal(a, c)
    # Order and subsets of the samples do not change a text's output.
    order = np.random.default_rng(0).permutation(len(texts))
    for whole, part in zip(first, outputs(estimator, [texts[i] for i in order[:50]])):
        assert np.array_equal(whole[order[:50]], part)
    if is_classifier(estimator) and len(estimator.classes_) == 2:
        # Probabilities rise with the decision function (up to the rounding
        # of the sigmoid of decisions a bit apart).
        decision, proba = first[1], first[2][:, 1]
        assert np.all(np.diff(proba[np.argsort(decision)]) >= -1e-15) and len(set(proba.tolist())) > 100

    fresh = clone(estimator)
    assert fresh.get_params() == before and not hasattr(fresh, "model_")
    with pytest.raises(ValueError):
        fresh.fit([], y[:0])
