"""The package's import, and the package under a memory limit.

Each case runs a fresh interpreter, so that the import, the libraries it
loads and the limit are its own.
"""

import os
import resource
import shutil
import subprocess
import sys
import textwrap

import pytest

import result_classifier

PACKAGE = os.path.dirname(os.path.abspath(result_classifier.__file__))

# A child still running after this long is taken for hung.
SECONDS = 60

# Imports the package, fits on the example corpus, scores and saves, then
# exits, printing how far it got: "done" after every step, or the error that
# stopped it (its type and message) as the last line.
STEPS = textwrap.dedent(
    """
    import csv, os, sys
    step = "import"
    try:
        import result_classifier
        with open(os.environ["EXAMPLE"], newline="", encoding="utf-8") as f:
            records = list(csv.reader(f))[1:]
        # The texts 30 times over, each with words of its own: a corpus that
        # takes some memory to fit.
        def word(n):
            return "".join(chr(97 + n // 26 ** k % 26) for k in range(4))
        texts = [r[3] + " " + word(i) + " " + word(i * 7 + d) for i in range(30) for d, r in enumerate(records)]
        labels = [float(r[4]) for i in range(30) for r in records]
        step = "fit"
        model = result_classifier.fit(texts, labels)
        step = "score"
        scores = model.score(texts)
        step = "save"
        model.save(os.environ["MODEL"])
        print("done", len(scores))
    except BaseException as error:
        print(step, type(error).__name__, str(error).replace("\\n", " | "))
    """
)


def run_python(code, limit_mb=None, pythonpath=None, env=None):
    def limit():
        size = limit_mb << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    environment = dict(os.environ, **(env or {}))
    if pythonpath is not None:
        environment["PYTHONPATH"] = pythonpath
    # Run from the package's parent when one is named: `-c` puts the working
    # directory first on the path.
    return subprocess.run(
        [sys.executable, "-c", code],
        cwd=pythonpath,
        capture_output=True,
        text=True,
        env=environment,
        timeout=SECONDS,
        preexec_fn=limit if limit_mb else None,
    )


def test_under_an_address_space_limit_every_step_ends_in_a_result_or_an_error(tmp_path):
    from conftest import SOURCE_DIR

    env = {
        "EXAMPLE": os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv"),
        "MODEL": str(tmp_path / "m.trcmodel"),
    }
    ends = {}
    # From where the interpreter itself can hardly start, through the band
    # where the libraries load but OpenBLAS's 128 MiB thread buffers would not
    # fit (there its thread used to retry for ever: a hang at exit), to plenty.
    for mb in (64, 80, 92, 96, 100, 150, 200, 260, 1024):
        try:
            done = run_python(STEPS, limit_mb=mb, env=env)
        except subprocess.TimeoutExpired:
            pytest.fail("still running after %d s under %d MB" % (SECONDS, mb))
        if done.returncode == 127:
            # The C library's own fatal stop where it cannot map a library, or
            # the thread-local data of one loaded with the extension for a new
            # thread: not the package's to catch, and a prompt end all the same.
            assert (
                "cannot allocate memory for thread-local data" in done.stderr
                or "error while loading shared libraries" in done.stderr
            ), (mb, done.stderr[-2000:])
            continue
        assert done.returncode in (0, 1), (mb, done.returncode, done.stderr[-2000:])
        last = (done.stdout.strip().splitlines() or [done.stderr.strip().splitlines()[-1]])[-1]
        ends[mb] = last
        if not last.startswith("done"):
            # An error the caller can handle: at import, a library that could
            # not be mapped or a MemoryError; after it, a MemoryError or the
            # tool's own "out of memory".
            step, kind = (last.split(" ", 2) + ["", ""])[:2]
            if step == "import":
                assert kind in ("ImportError", "MemoryError"), (mb, last, done.stderr[-2000:])
            else:
                assert kind == "MemoryError" or "out of memory" in last, (mb, last)
    assert ends[1024].startswith("done"), ends
    assert ends[200].startswith("done"), ends  # a common batch limit: the whole job fits


def copy_package(tmp_path, core_name=None):
    """The package's Python files in tmp_path/result_classifier, with an empty
    file named `core_name` standing in for the extension module."""
    target = tmp_path / "result_classifier"
    target.mkdir()
    for name in os.listdir(PACKAGE):
        if name.endswith(".py"):
            shutil.copy(os.path.join(PACKAGE, name), target / name)
    if core_name:
        (target / core_name).write_bytes(b"")
    return str(tmp_path)


@pytest.mark.parametrize(
    "core_name, expected",
    [
        (
            "_core.cpython-399-x86_64-linux-gnu.so",
            "result_classifier's extension module was built for Python 3.99 "
            "(_core.cpython-399-x86_64-linux-gnu.so in ",
        ),
        (None, "result_classifier's extension module _core is missing from "),
    ],
)
def test_an_extension_module_for_another_python_is_named(tmp_path, core_name, expected):
    path = copy_package(tmp_path, core_name)
    done = run_python("import result_classifier", pythonpath=path)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: " + expected), last
    running = "Python %d.%d (%s)" % (sys.version_info[0], sys.version_info[1], sys.executable)
    if core_name:
        assert "but this is " + running in last, last


def test_a_missing_numpy_is_named_at_import():
    # numpy made unimportable, as where it is not installed.
    done = run_python("import sys; sys.modules['numpy'] = None; import result_classifier")
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ModuleNotFoundError: result_classifier needs numpy, which Python "), last
    assert "python3-numpy" in last, last


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one CPU: nothing to narrow")
def test_the_cpus_hidden_while_loading_come_back():
    # Under a memory limit the import shows the libraries one CPU while they
    # load; the process then runs on all it had before.
    before = sorted(os.sched_getaffinity(0))
    code = "import os, result_classifier; print(sorted(os.sched_getaffinity(0)))"
    for limit_mb in (None, 1024):
        done = run_python(code, limit_mb=limit_mb)
        assert done.returncode == 0, (limit_mb, done.stderr[-2000:])
        assert done.stdout.strip() == str(before), limit_mb
