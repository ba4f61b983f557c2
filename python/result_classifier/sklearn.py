"""scikit-learn estimators over result_classifier's fit and score.

    from sklearn.model_selection import cross_val_score
    from result_classifier.sklearn import ResultClassifierClassifier, ResultClassifierRegressor

    cross_val_score(ResultClassifierRegressor(), texts, labels, cv=5)           # R² per fold
    cross_val_score(ResultClassifierClassifier(), texts, classes, cv=5,
                    scoring="roc_auc")                                         # AUC per fold

X is a sequence of texts (str or bytes, or a table of one column of them);
y the texts' numeric labels (the regressor) or their classes (the
classifier). The parameters of both are the options of `result_classifier
train`, with its defaults. Importing this module needs scikit-learn (1.2 or
later; the tags are given both as scikit-learn 1.6 reads them and as the
releases before it do).

scikit-learn's estimator checks (``check_estimator``) feed numeric arrays,
which these estimators do not take: their input is text, and both say so in
their tags (``X_types: ["string"]``; from 1.6 ``input_tags.string`` without
``two_d_array``), so ``check_estimator`` runs none of the checks that need
data. The checks that need no data (default construction, get_params and
set_params, clone, the unfitted error, the tags) apply and pass; the tests
run them one by one, and check the rest of the contract on texts: a fit
returns self and leaves the parameters alone, a second fit gives the same
predictions, a fitted estimator pickles, the classifier's classes keep
their type and order.
"""

from __future__ import annotations

from collections.abc import Sequence as _Sequence
from typing import Any as _Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.metaestimators import available_if
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core

_Texts = _Sequence["str | bytes"]

# fit's defaults, as the command line's options have them (the C++ fit
# options hand them over: they are written nowhere else).
_DEFAULTS = _core._fit_defaults


class _TrainOptions(BaseEstimator):
    """The options of `result_classifier train` as estimator parameters."""

    def __init__(
        self,
        normalise: bool = _DEFAULTS["normalise"],
        ngrams: int | str = _DEFAULTS["ngrams"],
        components: int | None = _DEFAULTS["components"],
        alpha: float | str = _DEFAULTS["lambda_"],
    ):
        self.normalise = normalise
        self.ngrams = ngrams
        self.components = components
        self.alpha = alpha

    def _options(self) -> dict[str, _Any]:
        # None (besides components') takes the fit's default, as it did when
        # None was every parameter's default.
        options = {
            "normalise": self.normalise,
            "ngrams": self.ngrams,
            "components": self.components,
            "lambda_": self.alpha,
        }
        return {name: value for name, value in options.items() if value is not None}

    def _fit_model(
        self, texts: list, targets: np.ndarray, sample_weight=None, class_weight: str | None = None
    ) -> None:
        # Labels as values (two classes are 0/1 scores), whatever they are.
        weighing: dict[str, _Any] = {}
        if sample_weight is not None:
            weighing["sample_weight"] = np.asarray(sample_weight, dtype=np.float64)
        if class_weight is not None:
            weighing["class_weight"] = class_weight
        self.model_ = _core.fit(texts, targets, classes=False, **weighing, **self._options())
        self.n_features_in_ = 1

    def _text_tags(self, tags):
        tags.input_tags.two_d_array = False
        tags.input_tags.string = True
        tags.target_tags.required = True
        return tags


_PARAMETERS = """
    normalise : bool, default=True
        Scale each text's TF-IDF vector to unit length (train's
        ``--normalise``; False is ``--no-normalise``).
    ngrams : {1, 2, "auto"}, default="auto"
        1 for words alone, 2 for words and word pairs, "auto" to let the
        fit choose by cross-validation (``--ngrams``).
    components : int or None, default=None
        Project on this many LSI components first (``--components``);
        None fits a weight per term.
    alpha : float or "auto", default="auto"
        The penalty lambda on the weights (not on the bias), as Ridge's
        alpha, or "auto" to choose it by cross-validation (``--lambda``).
"""


class ResultClassifierRegressor(RegressorMixin, _TrainOptions):
    __doc__ = """Least squares on the tool's features, fitted and scored by its C++ code.

    ``fit(X, y)`` is ``result_classifier.fit`` on the texts X and their
    numeric labels y, ``predict(X)`` the fitted model's scores (those of
    ``result_classifier score --model``, bit for bit), ``score`` R², as for
    every scikit-learn regressor. ``fit(X, y, sample_weight)`` weighs each
    text's squared error by its weight (each above 0), as ``--weight-field``.

    Parameters
    ----------%s
    Attributes
    ----------
    model_ : result_classifier.Model
        The fitted model (its ``report`` holds what the fit reported).
    n_features_in_ : int
        1: each sample is one text.
    """ % _PARAMETERS

    def fit(self, X: _Texts, y, sample_weight=None) -> "ResultClassifierRegressor":
        """Fits the model to the texts X and their numeric labels y, each text
        weighing its sample_weight (None: 1 each); returns self."""
        texts = _texts(X)
        labels = np.asarray(y, dtype=np.float64)
        _check_labels(labels, texts)
        self._fit_model(texts, labels, sample_weight)
        return self

    def predict(self, X: _Texts) -> np.ndarray:
        """The scores of the texts X, one float64 each."""
        check_is_fitted(self, "model_")
        return self.model_.score(_texts(X))

    def __sklearn_tags__(self):
        return self._text_tags(super().__sklearn_tags__())

    def _more_tags(self):
        return {"X_types": ["string"], "requires_y": True}


class ResultClassifierClassifier(ClassifierMixin, _TrainOptions):
    __doc__ = """Two classes told apart by the tool's fit, on the tool's features.

    The fit is least squares on the labels: the two classes, in sorted
    order as ``classes_`` holds them, become the targets 0 and 1, and the
    model's score is the fitted value on that scale. ``decision_function``
    is that score less 0.5, so that, as scikit-learn expects of a binary
    classifier, a positive value means ``classes_[1]``; ``predict`` gives
    ``classes_[1]`` where it is positive, as `result_classifier evaluate`
    counts a score above 0.5 as a 1; ``score`` is the accuracy. Only two
    classes are supported for now: more raise ValueError, as does one.

    ``predict_proba`` is there when the fitted model gives probabilities
    (a ``probabilities(texts)`` method, P(classes_[1]) per text); where it
    does not, the estimator has no ``predict_proba`` at all
    (``hasattr(estimator, "predict_proba")`` is False), so that scikit-learn
    falls back on ``decision_function`` (``scoring="roc_auc"``,
    ``CalibratedClassifierCV``). ``fit(X, y, sample_weight)`` weighs each
    text by its weight (each above 0), times its class's weight from
    ``class_weight``.

    Parameters
    ----------%s
    class_weight : dict, "balanced" or None, default=None
        The weight of each class's texts in the fit: None, 1 each;
        "balanced", n/(2·n_c) for the n_c texts of class c among n (train's
        ``--class-weight balanced``); a dict, the weight of each class named
        in it (1 for the others).

    Attributes
    ----------
    classes_ : ndarray of shape (2,)
        The two classes, sorted; ``classes_[1]`` is the one scored as 1.
    model_ : result_classifier.Model
        The fitted model (its scores are ``decision_function`` + 0.5).
    n_features_in_ : int
        1: each sample is one text.
    """ % _PARAMETERS

    # The score of a text the fit finds as likely in either class: halfway
    # between the targets 0 and 1 of least squares.
    _THRESHOLD = 0.5

    def __init__(
        self,
        normalise: bool = _DEFAULTS["normalise"],
        ngrams: int | str = _DEFAULTS["ngrams"],
        components: int | None = _DEFAULTS["components"],
        alpha: float | str = _DEFAULTS["lambda_"],
        class_weight: dict | str | None = None,
    ):
        super().__init__(normalise=normalise, ngrams=ngrams, components=components, alpha=alpha)
        self.class_weight = class_weight

    def fit(self, X: _Texts, y, sample_weight=None) -> "ResultClassifierClassifier":
        """Fits the model to the texts X and their classes y (two), each text
        weighing its sample_weight (None: 1 each) times its class's weight
        (``class_weight``); returns self."""
        texts = _texts(X)
        y = np.asarray(y)
        _check_labels(y, texts)
        check_classification_targets(y)
        classes, targets = np.unique(y, return_inverse=True)
        if len(classes) > 2:
            raise ValueError(
                f"{type(self).__name__} supports only two classes for now, "
                f"but y holds {len(classes)}: {_some(classes)}"
            )
        if len(classes) < 2:
            raise ValueError(f"{type(self).__name__} needs two classes to fit, but y holds one: {classes[0]!r}")
        weights = None if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        balanced = None
        if isinstance(self.class_weight, dict):
            # Each text's class weight, from the dict (1 where it names none).
            per_text = np.array([float(self.class_weight.get(c, 1.0)) for c in classes])[targets]
            weights = per_text if weights is None else weights * per_text
        elif self.class_weight is not None:
            balanced = self.class_weight  # "balanced", or a value the fit refuses
        self._fit_model(texts, targets.astype(np.float64), weights, balanced)
        self.classes_ = classes
        return self

    def decision_function(self, X: _Texts) -> np.ndarray:
        """The model's score of each text less 0.5: above 0 for ``classes_[1]``."""
        check_is_fitted(self, "model_")
        return self.model_.score(_texts(X)) - self._THRESHOLD

    def predict(self, X: _Texts) -> np.ndarray:
        """The class of each text: ``classes_[1]`` where the decision function is above 0."""
        above = self.decision_function(X) > 0
        return self.classes_[above.astype(np.intp)]

    def _has_probabilities(self) -> bool:
        return hasattr(getattr(self, "model_", _core.Model), "probabilities")

    @available_if(_has_probabilities)
    def predict_proba(self, X: _Texts) -> np.ndarray:
        """The probability of each class for each text, shape (texts, 2), columns as ``classes_``."""
        check_is_fitted(self, "model_")
        # The logistic loss's own, or least squares' Platt sigmoid.
        p = np.asarray(self.model_.probabilities(_texts(X)), dtype=np.float64)
        return np.column_stack([1.0 - p, p])

    @available_if(_has_probabilities)
    def predict_log_proba(self, X: _Texts) -> np.ndarray:
        """The logarithm of predict_proba."""
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def __sklearn_tags__(self):
        tags = self._text_tags(super().__sklearn_tags__())
        tags.classifier_tags.multi_class = False
        return tags

    def _more_tags(self):
        return {"X_types": ["string"], "requires_y": True, "binary_only": True}


def _texts(X) -> list:
    """The texts of X: a sequence of str or bytes, or a one-column table of them."""
    if isinstance(X, (str, bytes)):
        raise TypeError("X must be a sequence of texts, not one text")
    array = np.asarray(X, dtype=object)
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
    if array.ndim != 1:
        raise ValueError(f"X must be a sequence of texts, got shape {array.shape}")
    return list(array)


def _check_labels(labels: np.ndarray, texts: list) -> None:
    if labels.ndim != 1 or len(labels) != len(texts):
        raise ValueError(f"y must hold one label per text: {len(texts)} texts, labels of shape {labels.shape}")


def _some(classes: np.ndarray) -> str:
    shown = ", ".join(repr(c) for c in classes[:5].tolist())
    return shown + (", ..." if len(classes) > 5 else "")
