"""A scikit-learn estimator over result_classifier's fit and score.

    from result_classifier.sklearn import ResultClassifierRegressor
    from sklearn.model_selection import cross_val_score
    cross_val_score(ResultClassifierRegressor(), texts, labels, cv=5)

X is a sequence of texts (str or bytes), y their numeric labels. The
estimator's parameters are the options of `result_classifier train`; those
left at None take the command's defaults. score is R², as for every
scikit-learn regressor. Importing this module needs scikit-learn.
"""

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from . import _core


class ResultClassifierRegressor(RegressorMixin, BaseEstimator):
    """Least squares on the tool's features, fitted and scored by its C++ code.

    Parameters (None: the command's default)
    ----------
    normalise : bool or None
        Scale each document's TF-IDF vector to unit length (--normalise).
    ngrams : 1, 2, "auto" or None
        1 for words alone, 2 for words and word pairs, "auto" to let the
        fitter choose (--ngrams).
    components : int or None
        Project on this many LSI components first (--components); None
        fits a weight per term.
    alpha : float, "auto" or None
        The penalty lambda on the weights (not on the bias), as Ridge's
        alpha, or "auto" to choose it by cross-validation (--lambda).
    """

    def __init__(self, normalise=None, ngrams=None, components=None, alpha=None):
        self.normalise = normalise
        self.ngrams = ngrams
        self.components = components
        self.alpha = alpha

    def _options(self):
        options = {
            "normalise": self.normalise,
            "ngrams": self.ngrams,
            "components": self.components,
            "lambda_": self.alpha,
        }
        return {name: value for name, value in options.items() if value is not None}

    def fit(self, X, y):
        texts = _texts(X)
        labels = np.asarray(y, dtype=np.float64)
        if labels.ndim != 1 or len(labels) != len(texts):
            raise ValueError(
                f"y must hold one label per text: {len(texts)} texts, labels of shape {labels.shape}"
            )
        self.model_ = _core.fit(texts, labels, classes=False, **self._options())
        self.n_features_in_ = 1
        return self

    def predict(self, X):
        check_is_fitted(self, "model_")
        return self.model_.score(_texts(X))

    def _more_tags(self):
        return {"X_types": ["string"], "requires_y": True}


def _texts(X):
    """The texts of X: a sequence of str or bytes, or a one-column table of them."""
    if isinstance(X, (str, bytes)):
        raise TypeError("X must be a sequence of texts, not one text")
    array = np.asarray(X, dtype=object)
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
    if array.ndim != 1:
        raise ValueError(f"X must be a sequence of texts, got shape {array.shape}")
    return list(array)
