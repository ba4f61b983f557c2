"""scikit-learn estimators over result_classifier's fit and score.

    from sklearn.model_selection import cross_val_score
    from result_classifier.sklearn import ResultClassifierClassifier, ResultClassifierRegressor

    cross_val_score(ResultClassifierRegressor(), texts, labels, cv=5)           # R² per fold
    cross_val_score(ResultClassifierClassifier(), texts, spam_or_ham, cv=5,
                    scoring="roc_auc")                                         # AUC per fold
    cross_val_score(ResultClassifierClassifier(), texts, sections, cv=5,
                    scoring="f1_macro")                                        # any number of classes

X is a sequence of texts (str or bytes, or a table of one column of them);
y the texts' numeric labels (the regressor) or their classes, of any type
scikit-learn takes as classes (the classifier). The parameters of both are
the options of `result_classifier train`, with its defaults. Importing this
module needs scikit-learn (1.2 or later; the tags are given both as
scikit-learn 1.6 reads them and as the releases before it do).

scikit-learn's estimator checks (``check_estimator``) feed numeric arrays,
which these estimators do not take: their input is text, and both say so in
their tags (``X_types: ["string"]``; from 1.6 ``input_tags.string`` without
``two_d_array``), so ``check_estimator`` runs none of its checks. The tests
run each check one by one: those that apply to text input pass (default
construction, get_params and set_params, the unfitted error, the tags, a
sparse matrix or ``y=None`` refused, and for the classifier one class,
real-valued or NaN targets refused: it judges y before X); those that fit
on numbers are skipped, with the reason, and what they ask is asked on
texts instead (docs/python.md lists them).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any as _Any

import numpy as np
from numpy.typing import ArrayLike
from scipy import sparse as _sparse  # scikit-learn's own dependency
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core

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
        self,
        texts: list,
        targets: np.ndarray,
        classes: bool = False,
        sample_weight=None,
        class_weight: str | None = None,
    ) -> None:
        # Values, or classes only when asked: never the labels' own rule.
        # The weights are passed only when there are any.
        weighing: dict[str, _Any] = {}
        if sample_weight is not None:
            weighing["sample_weight"] = np.asarray(sample_weight, dtype=np.float64)
        if class_weight is not None:
            weighing["class_weight"] = class_weight
        self.model_ = _core.fit(texts, targets, classes=classes, **weighing, **self._options())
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

    def fit(
        self, X: Sequence[str | bytes], y: ArrayLike, sample_weight: ArrayLike | None = None
    ) -> "ResultClassifierRegressor":
        """Fits the model to texts and their numeric labels.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.
        y : array-like of shape (n_samples,)
            Each text's label, a finite number.
        sample_weight : array-like of shape (n_samples,) or None, default=None
            Each text's weight in the fit, a finite number above 0; None
            weighs every text 1.

        Returns
        -------
        self : ResultClassifierRegressor
            The fitted estimator.
        """
        labels = np.asarray(_required(self, y), dtype=np.float64)
        texts = _texts(X)
        _check_labels(labels, texts)
        self._fit_model(texts, labels, sample_weight=sample_weight)
        return self

    def predict(self, X: Sequence[str | bytes]) -> np.ndarray:
        """The fitted model's score of each text.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.

        Returns
        -------
        scores : ndarray of shape (n_samples,)
            One float64 per text, those of ``result_classifier score
            --model``, bit for bit.
        """
        check_is_fitted(self, "model_")
        return self.model_.score(_texts(X))

    def __sklearn_tags__(self) -> _Any:
        """The estimator's tags as scikit-learn 1.6 and later read them: text input, a required target."""
        return self._text_tags(super().__sklearn_tags__())

    def _more_tags(self) -> dict[str, _Any]:
        return {"X_types": ["string"], "requires_y": True}


_LOSS_PARAMETER = """    loss : {"squared", "logistic", "auto"}, default="squared"
        The loss (``--loss``): least squares on the 0/1 indicators of the
        classes, the logistic loss, or "auto" to choose between them by
        cross-validation (for two classes: the held-out AUC; for more: the
        held-out accuracy, least squares on a tie).
"""


_CLASS_WEIGHT_PARAMETER = """    class_weight : dict, "balanced" or None, default=None
        The weight of each class's texts in the fit: None, 1 each;
        "balanced", n/(k·n_c) for the n_c texts of class c among n in k
        classes (train's ``--class-weight balanced``, scikit-learn's
        "balanced"); a dict, the weight of each class it names (1 for the
        others), times the texts' sample_weight.
"""


class ResultClassifierClassifier(ClassifierMixin, _TrainOptions):
    __doc__ = """Texts sorted into classes by the tool's fit, on the tool's features.

    Any number of classes of any type scikit-learn takes as classes (whole
    numbers, strings, booleans): ``classes_`` holds them sorted, and the
    fit sees each text's class as its position in ``classes_`` (0 to
    n_classes - 1), so that the C++ fit, which takes numbers, never sees
    the labels themselves (``model_.classes`` holds those positions).

    - Two classes are one score, as ``result_classifier train`` fits 0/1
      labels: ``classes_[1]`` is the label 1. With least squares the score
      is the fitted value on that scale, and ``decision_function`` is it
      less 0.5 (as ``result_classifier evaluate`` counts a score above 0.5
      as a 1); with the logistic loss it is the decision value itself.
      Either way a positive value means ``classes_[1]``.
    - More classes are a model of classes (``train --classes``): one
      scorer per class on the shared features, ``decision_function`` their
      scores (a column per class, in the order of ``classes_``), and
      ``predict`` the class of the highest score (of equal scores, the
      first in ``classes_``), as ``result_classifier score --model``
      chooses it.

    ``predict_proba`` gives the model's own probabilities
    (``Model.probabilities``, as ``result_classifier score --probability``
    prints them): for two classes the logistic loss's sigmoid, or least
    squares' Platt sigmoid fitted on the cross-validated scores. For more
    classes, with the logistic loss each class's sigmoid divided by the
    row's sum; with least squares the softmax of the scores divided by a
    temperature fitted on the cross-validated scores (``model_.report``'s
    ``"temperature"``), as Platt's sigmoid is for two. Neither changes
    which class is the likeliest, so that ``predict`` is the class of the
    highest probability, and no probability is 0 (``predict_log_proba``
    and the log-loss stay finite). ``score`` is the accuracy.

    ``fit(X, y, sample_weight)`` weighs each text by its weight (each above
    0), times its class's weight from ``class_weight``.

    Parameters
    ----------%s%s%s
    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The classes, sorted, of the type of ``y``.
    model_ : result_classifier.Model
        The fitted model, fitted to the classes' positions in ``classes_``:
        one score for two classes, a model of classes for more. Its
        ``report`` holds what the fit reported.
    n_features_in_ : int
        1: each sample is one text.
    """ % (_PARAMETERS, _LOSS_PARAMETER, _CLASS_WEIGHT_PARAMETER)

    def __init__(
        self,
        normalise: bool = _DEFAULTS["normalise"],
        ngrams: int | str = _DEFAULTS["ngrams"],
        components: int | None = _DEFAULTS["components"],
        alpha: float | str = _DEFAULTS["lambda_"],
        loss: str = _DEFAULTS["loss"],
        class_weight: dict | str | None = None,
    ):
        super().__init__(normalise=normalise, ngrams=ngrams, components=components, alpha=alpha)
        self.loss = loss
        self.class_weight = class_weight

    def _options(self) -> dict[str, _Any]:
        options = super()._options()
        if self.loss is not None:
            options["loss"] = self.loss
        return options

    def fit(
        self, X: Sequence[str | bytes], y: ArrayLike, sample_weight: ArrayLike | None = None
    ) -> "ResultClassifierClassifier":
        """Fits the model to texts and their classes.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.
        y : array-like of shape (n_samples,)
            Each text's class: at least two distinct values, of any type
            scikit-learn takes as classes.
        sample_weight : array-like of shape (n_samples,) or None, default=None
            Each text's weight in the fit, a finite number above 0, times
            its class's weight (``class_weight``); None weighs every text 1.

        Returns
        -------
        self : ResultClassifierClassifier
            The fitted estimator.
        """
        # The classes are judged first, by themselves: what y holds decides
        # what is fitted.
        y = _required(self, y)
        check_classification_targets(y)
        classes, positions = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            held = f"one: {classes[0]!r}" if len(classes) else "none"
            raise ValueError(f"{type(self).__name__} needs two classes to fit, but y holds {held}")
        texts = _texts(X)
        _check_labels(y, texts)
        weights = None if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        balanced = None
        if isinstance(self.class_weight, dict):
            # Each text's class weight, from the dict (1 for a class it names not).
            per_class = np.array([float(self.class_weight.get(c, 1.0)) for c in classes])
            weights = per_class[positions] if weights is None else weights * per_class[positions]
        elif self.class_weight is not None:
            balanced = self.class_weight  # "balanced", or a value the fit refuses
        # Two classes are 0/1 labels of one score; more, a model of classes.
        self._fit_model(
            texts,
            positions.astype(np.float64),
            classes=len(classes) > 2,
            sample_weight=weights,
            class_weight=balanced,
        )
        self.classes_ = classes
        return self

    def _two_class_threshold(self) -> float:
        # Least squares' score of a text as likely in either class is halfway
        # between the targets 0 and 1; the logistic loss's decision value is 0.
        return 0.0 if self.model_.loss == "logistic" else 0.5

    def decision_function(self, X: Sequence[str | bytes]) -> np.ndarray:
        """How strongly each text belongs to each class.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.

        Returns
        -------
        scores : ndarray of shape (n_samples,) or (n_samples, n_classes)
            For two classes, one float64 per text, above 0 for
            ``classes_[1]``: the model's score less 0.5 (least squares) or
            its decision value (the logistic loss). For more classes, each
            class's score, a column per class in the order of ``classes_``.
        """
        check_is_fitted(self, "model_")
        texts = _texts(X)
        if len(self.classes_) > 2:
            return self.model_.score_classes(texts)
        return self.model_.score(texts) - self._two_class_threshold()

    def predict(self, X: Sequence[str | bytes]) -> np.ndarray:
        """The class of each text.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.

        Returns
        -------
        classes : ndarray of shape (n_samples,)
            For two classes ``classes_[1]`` where ``decision_function`` is
            above 0, else ``classes_[0]``; for more, the class of the
            highest score (of equal scores, the first in ``classes_``).
        """
        check_is_fitted(self, "model_")
        if len(self.classes_) > 2:
            # The model's own choice: the position of the highest score.
            positions = self.model_.score(_texts(X)).astype(np.intp)
        else:
            positions = (self.decision_function(X) > 0).astype(np.intp)
        return self.classes_[positions]

    def predict_proba(self, X: Sequence[str | bytes]) -> np.ndarray:
        """The probability of each class for each text.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.

        Returns
        -------
        probabilities : ndarray of shape (n_samples, n_classes)
            A row per text summing to 1, a column per class in the order of
            ``classes_``: the model's own probabilities (``Model.probabilities``),
            or, for a model of two classes without them, its scores clipped
            at 0 and divided by their sum.
        """
        check_is_fitted(self, "model_")
        texts = _texts(X)
        k = len(self.classes_)
        own = _own_probabilities(self.model_, texts)
        if own is not None and own.ndim == 1:
            return np.column_stack([1.0 - own, own])
        if own is not None and own.shape == (len(texts), k):
            return own
        # A model of 0/1 labels without probabilities of its own.
        s = self.model_.score(texts)
        return _clipped_shares(np.column_stack([1.0 - s, s]))

    def predict_log_proba(self, X: Sequence[str | bytes]) -> np.ndarray:
        """The natural logarithm of ``predict_proba``.

        Parameters
        ----------
        X : sequence of str or bytes, or a table of one column of them
            The texts.

        Returns
        -------
        log_probabilities : ndarray of shape (n_samples, n_classes)
            ``log(predict_proba(X))``; -inf where a probability is 0.
        """
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def __sklearn_tags__(self) -> _Any:
        """The estimator's tags as scikit-learn 1.6 and later read them: text input, a required target."""
        return self._text_tags(super().__sklearn_tags__())

    def _more_tags(self) -> dict[str, _Any]:
        return {"X_types": ["string"], "requires_y": True}


def _own_probabilities(model: _Any, texts: list) -> "np.ndarray | None":
    """The model's probabilities of the texts, or None when it gives none."""
    probabilities = getattr(model, "probabilities", None)
    if probabilities is None:
        return None
    try:
        # A model without probabilities says so before it scores anything.
        probabilities([])
    except _core.DataError:
        return None
    return np.asarray(probabilities(texts), dtype=np.float64)


def _clipped_shares(scores: np.ndarray) -> np.ndarray:
    """Each row's scores clipped at 0 and divided by their sum (1/k each where all are 0)."""
    clipped = np.clip(scores, 0.0, None)
    sums = clipped.sum(axis=1, keepdims=True)
    uniform = np.full_like(clipped, 1.0 / clipped.shape[1])
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(sums > 0, clipped / np.where(sums > 0, sums, 1.0), uniform)


def _texts(X) -> list:
    """The texts of X: a sequence of str or bytes, or a one-column table of them."""
    if isinstance(X, (str, bytes)):
        raise TypeError("X must be a sequence of texts, not one text")
    if _sparse.issparse(X):
        raise TypeError("X must be a sequence of texts, not a sparse matrix (the estimator makes its own features)")
    array = np.asarray(X, dtype=object)
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
    if array.ndim != 1:
        raise ValueError(f"X must be a sequence of texts, got shape {array.shape}")
    return list(array)


def _required(estimator: BaseEstimator, y: ArrayLike) -> np.ndarray:
    """y as an array of one label per sample, refused before X is looked at."""
    if y is None:
        raise ValueError(f"{type(estimator).__name__} requires y to be passed, but the target y is None")
    labels = np.asarray(y)
    if labels.ndim != 1:
        raise ValueError(f"y must hold one label per text, not an array of shape {labels.shape}")
    return labels


def _check_labels(labels: np.ndarray, texts: list) -> None:
    if labels.ndim != 1 or len(labels) != len(texts):
        raise ValueError(f"y must hold one label per text: {len(texts)} texts, labels of shape {labels.shape}")
