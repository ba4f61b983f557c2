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

result_classifier.__version__ is the project's version, that of
`result_classifier --version`. The package needs numpy (its import says so
when numpy is missing) and the Python its extension module _core was built
for (its import names that version when it is another). The scikit-learn
estimators, ResultClassifierRegressor and ResultClassifierClassifier, are in
result_classifier.sklearn (it needs scikit-learn; this package does not).
"""

import errno as _errno
import os as _os
import re as _re
import sys as _sys


def _running_python():
    version = "%d.%d" % _sys.version_info[:2]
    return "Python %s (%s)" % (version, _sys.executable or "an embedded interpreter")


def _numpy_missing(error):
    return (
        "result_classifier needs numpy, which %s cannot import (%s): install it "
        "(Debian: apt-get install python3-numpy; elsewhere: pip install numpy)"
        % (_running_python(), error)
    )


def _core_missing(error):
    """Why the extension module _core cannot be imported, as far as its file tells."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    try:
        files = sorted(name for name in _os.listdir(here) if _re.match(r"_core\..*\.(so|pyd)$", name))
    except OSError:
        files = []
    built = sorted(
        {"%s.%s" % (m.group(1), m.group(2)) for m in (_re.search(r"\.cpython-(\d)(\d+)", f) for f in files) if m}
    )
    running = "%d.%d" % _sys.version_info[:2]
    if built and running not in built:
        return (
            "result_classifier's extension module was built for Python %s (%s in %s), "
            "but this is %s: run it with Python %s, or build the package for this "
            "Python (configure with -DPython3_EXECUTABLE=%s)"
            % (
                " and ".join(built),
                ", ".join(files),
                here,
                _running_python(),
                built[0],
                _sys.executable or "<python>",
            )
        )
    if not files:
        return (
            "result_classifier's extension module _core is missing from %s: build the "
            "package (scripts/build release) and put the build's python folder on "
            "PYTHONPATH, or install it (cmake --install) (%s)" % (here, error)
        )
    return None


def _under_memory_limit():
    try:
        import resource
    except ImportError:
        return False
    limits = (getattr(resource, name, None) for name in ("RLIMIT_AS", "RLIMIT_DATA"))
    return any(r is not None and resource.getrlimit(r)[0] != resource.RLIM_INFINITY for r in limits)


class _OneCpuWhileLoading:
    """Shows the loading thread one CPU while the libraries load, under a memory limit.

    OpenBLAS (loaded with numpy or the extension module) starts a thread for
    every CPU beyond the first, and each maps a 128 MiB work buffer as it
    starts; under an address-space limit that leaves no room for one, the
    thread retries the mapping for ever, and the interpreter hangs at exit
    waiting for it. Seeing one CPU, OpenBLAS starts no thread (numpy's
    products then run on one). Without a limit, nothing changes.
    """

    def __enter__(self):
        self.cpus = None
        if "numpy" in _sys.modules or not hasattr(_os, "sched_setaffinity") or not _under_memory_limit():
            return self
        try:
            cpus = _os.sched_getaffinity(0)
            if len(cpus) > 1:
                _os.sched_setaffinity(0, {min(cpus)})
                self.cpus = cpus
        except OSError:
            pass
        return self

    def __exit__(self, *exc):
        if self.cpus is not None:
            _os.sched_setaffinity(0, self.cpus)
        return False


# Under a memory limit the import machinery itself may fail to read a folder
# (an OSError with ENOMEM): that is raised as the MemoryError it is.
try:
    with _OneCpuWhileLoading():
        try:
            from ._core import DataError, Error, FileError, Model, __version__, fit, load, tokens
        except ModuleNotFoundError as _error:
            _why = _core_missing(_error) if _error.name == __name__ + "._core" else None
            if _why is None:
                raise
            raise ImportError(_why, name=__name__ + "._core") from _error

        try:
            import numpy as _numpy  # noqa: F401  (the extension module's arrays need it)
        except ModuleNotFoundError as _error:
            if _error.name != "numpy":
                raise
            raise ModuleNotFoundError(_numpy_missing(_error), name="numpy") from _error
except OSError as _error:
    if _error.errno != _errno.ENOMEM:
        raise
    raise MemoryError(str(_error)) from _error

__all__ = ["DataError", "Error", "FileError", "Model", "fit", "load", "tokens"]
