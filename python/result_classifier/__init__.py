"""The result_classifier tool's tokeniser and scorer, in Python.

    import result_classifier
    model = result_classifier.load("model.trcmodel")   # written by `result_classifier export`
    scores = model.score(["a text", b"bytes as the command reads them"])  # numpy float64
    result_classifier.tokens("Ein Text")               # the words training counts
    model.tokens("a text")                             # the words this model counts

Scores are those of `result_classifier score --model`, bit for bit: the same
C++ code computes them. A str is read as UTF-8; bytes are read as they are,
as the command reads the bytes of a CSV field (bytes that are not valid UTF-8
separate words). Errors raise result_classifier.Error with the command's own
message: FileError (an OSError) for a file that cannot be read, DataError (a
ValueError) for a damaged or foreign model file.

The scikit-learn estimator is in result_classifier.sklearn (it needs
scikit-learn; this package does not).
"""

from ._core import DataError, Error, FileError, Model, fit, load, tokens

__all__ = ["DataError", "Error", "FileError", "Model", "fit", "load", "tokens"]
