"""The result_classifier tool's tokeniser, scorer and fitter, in Python.

    import result_classifier
    model = result_classifier.load("model.trcmodel")   # written by `result_classifier export` or `train`
    scores = model.score(["a text", b"bytes as the command reads them"])  # numpy float64
    result_classifier.tokens("Ein Text")               # the words training counts
    model.tokens("a text")                             # the words this model counts

    model = result_classifier.fit(texts, labels)       # as `result_classifier train` fits
    model = result_classifier.fit(texts, labels, normalise=True, ngrams="auto",
                                  components=None, lambda_="auto")   # its defaults
    model.save("model.trcmodel")                       # the model file, replaced whole

Scores are those of `result_classifier score --model`, bit for bit: the same
C++ code computes them. fit gives the model `result_classifier train` gives
on the same texts, labels and options, bit for bit; model.report holds what
the fit reported (the lambda curve and the choice, training and
cross-validated figures) and model.training_scores the training texts'
scores. A fitted model's file names its training file "<python>" with an
empty SHA-256 (there is no file to hash); save(path, training_file=...,
training_file_sha256=...) names another. A model loaded from a file of the
LSI kind is saved as the bytes it was loaded from. A model pickles as its
model file. A str is read as UTF-8; bytes are read as they are,
as the command reads the bytes of a CSV field (bytes that are not valid UTF-8
separate words). Errors raise result_classifier.Error with the command's own
message: FileError (an OSError) for a file that cannot be read or written,
DataError (a ValueError) for a damaged or foreign model file, an option out
of range, labels of another count, or a corpus with no word to count.

The scikit-learn estimator is in result_classifier.sklearn (it needs
scikit-learn; this package does not).
"""

from ._core import DataError, Error, FileError, Model, fit, load, tokens

__all__ = ["DataError", "Error", "FileError", "Model", "fit", "load", "tokens"]
