"""`result_classifier train`'s fit on a Dask cluster, with train's model.

    import distributed, result_classifier.dask
    client = distributed.Client("tcp://scheduler:8786")
    model = result_classifier.dask.fit("/shared/corpus/part-*.csv")      # files the workers read
    model = result_classifier.dask.fit(frame)     # a dask.dataframe of text and label columns
    model = result_classifier.dask.fit(bag)       # a dask.bag of (text, label) pairs
    model.save("terms.trcmodel")                  # the model file `score --model` reads

The options are train's and result_classifier.fit's (normalise, ngrams,
lambda_), read and checked by the same code; components (a fit on K LSI
components) is refused here: it is fitted on one machine. Training files are
read on the workers by the tool's own reader, one partition per file (in the
order of the sorted glob, or of the list), so a bad record fails the fit with
the tool's message naming the file and the line; a data frame's or bag's
partitions are its partitions. The result is a result_classifier.Model of
kind "terms", with train's report (model.report) and the training texts'
scores.

Same documents in the same order: train's model file, to the bit, on any
partitions and any number of workers, run after run, and when a worker dies
during the fit (Dask makes its partitions again from their lineage): each
product of the solver is summed over train's own two blocks of documents,
chained through the partitions each block spans. With blocks="partitions"
each partition is a block of its own instead (every worker busy at every
step): the same model on any number of workers, train's when the partitions
are train's blocks (block_starts says where they start). docs/cluster.md
says what each step sends.
"""

import glob as _glob
import os as _os
import time as _time
import warnings as _warnings

from .. import _core
from . import _direct

__all__ = ["fit", "fit_with_stats", "block_starts", "FitStats"]

_cluster = getattr(_core, "cluster")  # the module's steps for this package alone (no stub)
_STEPS = dict(_cluster.steps)
_NAMES = {number: name for name, number in _STEPS.items()}


class FitStats:
    """What a fit on the cluster sent and received, step by step.

    steps: one (name, bytes sent, bytes received, seconds, products) per round
    of a step on the partitions (a round runs several products at once where
    the algebra allows: the folds of cross-validation); bytes sent counts what
    the client sends (a vector sent to every worker counts once per worker);
    bytes received, the answers that reach the client. cg_steps and
    cg_step_bytes: the products of the conjugate-gradient steps (the "gram"
    step), their number and bytes (sent + received) per product; rounds: the
    client's round trips for them.
    """

    def __init__(self, partitions, workers, steps, strongest=""):
        self.partitions = partitions
        self.strongest = strongest  # train's report lines of the model's strongest terms
        self.workers = workers
        self.steps = steps
        grams = [s for s in steps if s[0] == "gram"]
        self.rounds = len(grams)
        self.cg_steps = sum(s[4] for s in grams)
        self.cg_step_bytes = [(s[1] + s[2]) / s[4] for s in grams for _ in range(s[4])]

    def __repr__(self):
        mean = sum(self.cg_step_bytes) / max(1, self.cg_steps)
        return "<FitStats partitions=%d workers=%d cg_steps=%d rounds=%d cg_step_bytes=%.0f>" % (
            self.partitions,
            self.workers,
            self.cg_steps,
            self.rounds,
            mean,
        )


# The steps run on the workers through functions of this module (pickled by
# name; the extension's own functions cannot be pickled).
def _query(step, partition, shared, own):
    return _cluster.query(step, partition, shared, own)


def _transform(step, partition, shared, own):
    return _cluster.transform(step, partition, shared, own)


def _merge(first, second):
    return _cluster.merge_counts(first, second)


def _bytes(data):
    return data


def _read_file(path):
    partition, sha256, notes = _cluster.read_partition(path)
    return partition, sha256, notes


def _item(pair, i):
    return pair[i]


def _frame_partition(frame, text, label):
    return _cluster.partition_of(frame[text].tolist(), frame[label].to_numpy(dtype="float64"))


def _bag_partition(items):
    items = list(items)
    return _cluster.partition_of([t for t, _ in items], [float(y) for _, y in items])


async def _work_stealing(on, dask_scheduler=None):
    """Turns the scheduler's work stealing on or off; whether it was on."""
    stealing = dask_scheduler.extensions.get("stealing")
    if stealing is None:
        return False
    was = "stealing" in dask_scheduler.periodic_callbacks
    if on:
        await stealing.start()
    else:
        await stealing.stop()
    return was


def _files(data):
    if isinstance(data, (str, bytes, _os.PathLike)):
        pattern = _os.fsdecode(data)
        paths = sorted(_glob.glob(pattern))
        if not paths:
            raise _core.FileError("no training file matches %s" % pattern)
        return paths, pattern
    paths = [_os.fsdecode(p) for p in data]
    if not paths:
        raise _core.DataError("there is no text to learn from")
    return paths, paths[0] if len(paths) == 1 else " ".join(paths)


def _partitions(client, data, text, label):
    """Futures of the partitions, the training file to name and its SHA-256."""
    if hasattr(data, "to_delayed") and hasattr(data, "columns"):
        import dask

        columns = list(data.columns)
        text = text if text is not None else ("text" if "text" in columns else columns[0])
        label = label if label is not None else ("label" if "label" in columns else columns[1])
        parts = [dask.delayed(_frame_partition)(d, text, label) for d in data.to_delayed()]
        return client.compute(parts), "<dask>", "", []
    if hasattr(data, "to_delayed"):
        import dask

        parts = [dask.delayed(_bag_partition)(d) for d in data.to_delayed()]
        return client.compute(parts), "<dask>", "", []
    paths, named = _files(data)
    import distributed

    read = [client.submit(_read_file, p, pure=False) for p in paths]
    # Each item taken where its file was read: a partition moves only when a
    # worker is lost (then Dask reads the file again wherever it can).
    distributed.wait(read)
    held = client.who_has(read)
    parts, extra, notes = [], [], []
    for r in read:
        if r.status != "finished":
            r.result()  # raises the reader's error
        where = {"workers": list(held.get(r.key, ())), "allow_other_workers": True}
        parts.append(client.submit(_item, r, 0, pure=False, **where))
        extra.append(client.submit(_item, r, 1, pure=False, **where))
        notes.append(client.submit(_item, r, 2, pure=False, **where))
    return parts, named, (extra if len(paths) == 1 else None), notes


class _Runner:
    """The partition steps on the cluster, for the C++ fit (termmodel/cluster_fit):
    the steps that make partitions (and the count, before the rows) as Dask
    tasks, whose lineage makes them again when a worker is lost; the queries of
    the partitions, the solver's products among them, as calls to actors that
    hold the partitions where they are (dask/_direct)."""

    def __init__(self, client, parts, on_step):
        self.client = client
        self.parts = parts
        self.on_step = on_step
        self.kept = []  # what the partitions were made with: their lineage needs it
        self.steps = []
        self.actors = _direct.Holders(client)  # the partitions' actors
        self._holders = None

    def close(self):
        self.actors.release()
        self.parts = []
        self.kept = []

    def partitions(self):
        return len(self.parts)

    def _workers(self):
        return max(1, len(self.client.scheduler_info().get("workers", {})))

    def _share(self, shared):
        # What every partition of a made step is sent travels in the step's
        # tasks themselves: the scheduler holds it with them, so that a worker
        # that dies loses nothing that cannot be made again (scattered data
        # has no lineage), and it reaches each worker in one hop.
        return shared, len(shared) * self._workers()

    def _share_once(self, shared):
        # Megabytes (the vocabulary) sent once, as the result of a task of
        # their own that holds them (their lineage); each partition's task
        # then takes them from the worker that has them.
        if len(self.parts) < 2 or len(shared) < 1 << 20:
            return self._share(shared)
        return self._submit(_bytes, shared), len(shared)

    def _submit(self, fn, *args, on=None):
        # A task on a partition asks for the worker that holds it (loosely:
        # anywhere, should that worker be gone), so that the scheduler does
        # not copy the partition to a less busy worker.
        where = {}
        if on is not None:
            holders = self._where().get(on.key)
            if holders:
                where = {"workers": list(holders), "allow_other_workers": True}
        with _warnings.catch_warnings():
            _warnings.simplefilter("ignore", UserWarning)  # "large object in task graph"
            return self.client.submit(fn, *args, pure=False, **where)

    def _where(self):
        """The workers holding each partition (asked again when a worker is gone)."""
        alive = set(self.client.scheduler_info().get("workers", {}))
        if self._holders is None or any(not set(w) <= alive for w in self._holders.values()):
            import distributed

            distributed.wait(self.parts)
            self._holders = self.client.who_has(self.parts)
        return self._holders

    def _start(self, step):
        name = _NAMES[step]
        if self.on_step is not None:
            self.on_step(name)
        return name, _time.perf_counter()

    def _done(self, name, started, sent, received, products=1):
        self.steps.append((name, sent, received, _time.perf_counter() - started, products))

    def _chains(self, step, chains):
        return self.actors.chains(self.parts, step, chains)

    def query(self, step, shared, own):
        name, started = self._start(step)
        chains = [[(i, shared, own[i] if own else b"")] for i in range(len(self.parts))]
        answers, sent, received = self._chains(step, chains)
        self._done(name, started, sent, received)
        return answers

    def transform(self, step, shared, own):
        import distributed

        name, started = self._start(step)
        future, sent = self._share_once(shared)
        self.kept.append(future)
        made = [
            self._submit(_transform, step, p, future, own[i] if own else b"", on=p)
            for i, p in enumerate(self.parts)
        ]
        distributed.wait(made)
        for f in made:
            if f.status != "finished":
                f.result()  # raises what the step raised
        self.actors.release()  # the actors hold the partitions made before
        self.parts = made
        self._holders = None
        self._done(name, started, sent + sum(len(o) for o in own), 0)

    def chain(self, step, first):
        name, started = self._start(step)
        links = [(i, b"", first if i == 0 else b"") for i in range(len(self.parts))]
        (answer,), sent, received = self._chains(step, [links])
        self._done(name, started, sent, received)
        return answer

    def chain_ends(self, step, shared, products):
        # All the products' chains side by side in one round; the fit adds
        # each product's chains' last answers itself, in a fixed order.
        name, started = self._start(step)
        flat, counts = [], []
        for one, chains in zip(shared, products):
            counts.append(len(chains))
            flat.extend([(p, one, own) for p, own in chain] for chain in chains)
        ends, sent, received = self._chains(step, flat)
        answers, at = [], 0
        for count in counts:
            answers.append(ends[at : at + count])
            at += count
        self._done(name, started, sent, received, len(products))
        return answers

    def query_many(self, step, shared, own):
        name, started = self._start(step)
        parts = len(self.parts)
        chains = [[(i, one, mine[i] if mine else b"")] for one, mine in zip(shared, own) for i in range(parts)]
        flat, sent, received = self._chains(step, chains)
        answers = [flat[at : at + parts] for at in range(0, len(flat), parts)]
        self._done(name, started, sent, received, len(shared))
        return answers

    def merged_counts(self, shared):
        name, started = self._start(_STEPS["count"])
        future, sent = self._share(shared)
        runs = [self._submit(_query, _STEPS["count"], p, future, b"", on=p) for p in self.parts]
        for level in _cluster.merge_tree(len(runs)):
            merged = [self._submit(_merge, runs[a], runs[b]) for a, b in level]
            if len(runs) % 2 == 1:
                merged.append(runs[-1])
            runs = merged
        answer = runs[0].result()
        self._done(name, started, sent, len(answer))
        return answer


def _options(options, normalise, ngrams, components, lambda_, loss="squared"):
    if options is not None:
        return options
    return _cluster.options(normalise=normalise, ngrams=ngrams, components=components, lambda_=lambda_, loss=loss)


def fit_with_stats(
    data,
    *,
    client=None,
    normalise=True,
    ngrams="auto",
    components=None,
    lambda_="auto",
    loss="squared",
    text=None,
    label=None,
    on_step=None,
    options=None,
    blocks="train",
):
    """fit, and the FitStats of the run (what each step sent and received).

    on_step, when given, is called with each step's name before it runs
    ("labels", "count", "rows", ..., "gram" for each conjugate-gradient step,
    "finish"). options: the checked options (result_classifier.dask's command
    line passes train's), instead of the keyword arguments. blocks: "train"
    (the default) sums each conjugate-gradient product over train's own two
    blocks of documents, chained through the partitions each spans: train's
    model file to the bit, whatever the partitions, with the products of a
    step on two workers at a time; "partitions" makes every partition a block
    of its own, all at once: the same model on any number of workers, train's
    only when the partitions are train's blocks (elsewhere it differs within
    the solver's tolerance).
    """
    options = _options(options, normalise, ngrams, components, lambda_, loss)
    if blocks not in ("train", "partitions"):
        raise _core.DataError('blocks must be "train" or "partitions", not %r' % (blocks,))
    if client is None:
        import distributed

        client = distributed.get_client()
    # A step's tasks run where their partition is: a worker that stole one
    # would have the partition (tens of MB) copied to it, and kept twice.
    # Work stealing is off while the fit runs, and back as it was after.
    try:
        stole = client.run_on_scheduler(_work_stealing, False)
    except Exception:  # a scheduler that runs no client code: the fit goes on, partitions may move
        stole = False
    try:
        return _fit(client, data, text, label, on_step, options, blocks)
    finally:
        if stole:
            client.run_on_scheduler(_work_stealing, True)


def _fit(client, data, text, label, on_step, options, blocks):
    parts, training_file, sha256, notes = _partitions(client, data, text, label)
    runner = _Runner(client, parts, on_step)
    try:
        # A model made from one file names it with its SHA-256, as train does.
        digest = sha256[0].result() if sha256 else ""
        model, strongest = _cluster.fit(runner, options, training_file, digest, blocks)
        for note_list in client.gather(notes) if notes else []:
            for note in note_list:
                _os.write(2, ("result_classifier.dask: note: %s\n" % note).encode("utf-8", "surrogateescape"))
        workers = runner._workers()
    finally:
        runner.close()
    return model, FitStats(len(parts), workers, runner.steps, strongest)


def fit(data, **options):
    """The terms model `result_classifier train` fits, fitted on the Dask cluster of `client`
    (default: the current one). data: a glob pattern or a list of training files, which
    the workers read (one partition each); a dask.dataframe with text and label columns
    (or `text=` and `label=` naming them); or a dask.bag of (text, label) pairs.
    Options: normalise, ngrams, lambda_ as for result_classifier.fit."""
    return fit_with_stats(data, **options)[0]


def block_starts(texts, labels, **options):
    """The first document of each of train's blocks for these texts and labels: partitions
    starting there give train's model file to the bit."""
    return _cluster.block_starts(texts, labels, _options(None, **{**_DEFAULTS, **options}))


_DEFAULTS = {"normalise": True, "ngrams": "auto", "components": None, "lambda_": "auto", "loss": "squared"}
