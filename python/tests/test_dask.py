"""The fit on a Dask cluster (result_classifier.dask) against itself and against train.

Real clusters: dask.distributed.LocalCluster with worker processes, the
scheduler and the workers on TCP over 127.0.0.1, started and stopped here.
"""

import hashlib
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

from conftest import COMPANION, MULTILINGUAL, SOURCE_DIR, csv_field

distributed = pytest.importorskip("distributed")

import result_classifier  # noqa: E402
import result_classifier.dask as rd  # noqa: E402


def start_cluster(workers):
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        protocol="tcp",
        host="127.0.0.1",
        dashboard_address=":0",
        silence_logs=50,
    )
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client():
    cluster, c = start_cluster(2)
    yield c
    c.close()
    cluster.close()


def records():
    """The example corpus and a few texts of other scripts, as CSV records."""
    with open(os.path.join(SOURCE_DIR, "examples", "data", "pair_output_1.csv"), "rb") as f:
        lines = f.read().splitlines(keepends=True)
    extra = [b"multi%d,1,misc," % i + csv_field(t.encode()) + b",%d\n" % (i % 2) for i, t in enumerate(MULTILINGUAL)]
    return lines[0], lines[1:] + extra


def write_parts(directory, starts, header, recs):
    """The records cut into files starting at `starts`; their paths, in order."""
    directory.mkdir(exist_ok=True)
    paths = []
    bounds = list(starts) + [len(recs)]
    for i in range(len(starts)):
        path = directory / ("part-%02d.csv" % i)
        path.write_bytes(header + b"".join(recs[bounds[i] : bounds[i + 1]]))
        paths.append(str(path))
    return paths


def texts_and_labels(path):
    import csv
    import io

    rows = list(csv.reader(io.StringIO(path.read_text(encoding="utf-8"))))[1:]
    return [r[3] for r in rows], [float(r[4]) for r in rows]


def file_bytes(model, path):
    model.save(str(path), training_file="corpus", training_file_sha256="")
    return path.read_bytes()


UNSEEN = ["a library for parsing and writing files", "games puzzle fun", "Библиотека library", ""]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    root = tmp_path_factory.mktemp("corpus")
    header, recs = records()
    whole = root / "whole.csv"
    whole.write_bytes(header + b"".join(recs))
    return root, header, recs, whole


def test_the_same_bytes_run_to_run_and_on_one_two_or_three_workers(corpus, client, tmp_path):
    root, header, recs, _ = corpus
    paths = write_parts(tmp_path / "parts", [0, 90, 91, 250], header, recs)
    pattern = str(tmp_path / "parts" / "part-*.csv")
    first = file_bytes(rd.fit(pattern, client=client), tmp_path / "a.trcmodel")
    assert file_bytes(rd.fit(paths, client=client), tmp_path / "b.trcmodel") == first
    for workers in (1, 3):
        cluster, other = start_cluster(workers)
        try:
            assert file_bytes(rd.fit(pattern, client=other), tmp_path / "c.trcmodel") == first, workers
        finally:
            other.close()
            cluster.close()


def test_on_trains_blocks_the_model_file_is_trains(corpus, client, tmp_path):
    if not os.access(COMPANION, os.X_OK):
        pytest.skip("TRC_COMPANION must name the built command")
    root, header, recs, whole = corpus
    trained = tmp_path / "train.trcmodel"
    done = subprocess.run([COMPANION, "train", "--data", str(whole), str(trained)], capture_output=True)
    assert done.returncode == 0, done.stderr
    one = result_classifier.load(str(trained))
    texts, labels = texts_and_labels(whole)
    assert len(texts) == len(recs)
    starts = rd.block_starts(texts, labels)
    assert len(starts) == 2 and starts[0] == 0
    paths = write_parts(tmp_path / "blocks", starts, header, recs)
    model, stats = rd.fit_with_stats(paths, client=client)
    sha = hashlib.sha256(whole.read_bytes()).hexdigest()
    mine = tmp_path / "mine.trcmodel"
    model.save(str(mine), training_file=str(whole), training_file_sha256=sha)
    assert mine.read_bytes() == trained.read_bytes()
    assert stats.partitions == 2 and stats.workers == 2 and stats.cg_steps > 0
    # Bounded by the partitions' distinct terms, not by the documents: each
    # product sends the direction at each partition's columns (at most all
    # of them) and gets back one sum, 8 bytes a column; the folds of
    # cross-validation share their rounds.
    assert max(stats.cg_step_bytes) < 8 * 3 * model.vocabulary_size + 1000
    assert stats.rounds < stats.cg_steps

    # On any other partitions too: train's blocks are summed along chains
    # through the partitions.
    others = write_parts(tmp_path / "others", [0, 90, 91, 250], header, recs)
    rd.fit(others, client=client).save(str(mine), training_file=str(whole), training_file_sha256=sha)
    assert mine.read_bytes() == trained.read_bytes()
    # With a block per partition the sums are grouped otherwise: held-out
    # scores as train's to 1e-9 relative on this corpus.
    per_partition = rd.fit(others, client=client, blocks="partitions")
    got, want = per_partition.score(UNSEEN + texts[:50]), one.score(UNSEEN + texts[:50])
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)

    # The command on the one file writes train's file, and train's report
    # but for its time.
    out = tmp_path / "cli.trcmodel"
    ran = subprocess.run(
        [sys.executable, "-m", "result_classifier.dask", "--scheduler", client.scheduler.address,
         "--data", str(whole), str(out)],
        capture_output=True,
    )
    assert ran.returncode == 0, ran.stderr
    lines = dict(line.split("\t", 1) for line in ran.stdout.decode().splitlines() if "\t" in line)
    assert lines["documents"] == str(len(recs)) and lines["partitions"] == "1" and lines["workers"] == "2"
    assert lines["model"] == str(out) and lines["cg_steps"].split()[0].isdigit()
    assert out.read_bytes() == trained.read_bytes()
    trains_lines = [l for l in done.stdout.decode().splitlines() if not l.startswith(("seconds", "model"))]
    mine_lines = [l for l in ran.stdout.decode().splitlines() if not l.startswith(("seconds", "model", "partitions", "workers", "cg_steps"))]
    assert any(l.startswith("strongest_up\t") for l in mine_lines)
    assert mine_lines == trains_lines


def test_a_client_that_does_not_reach_the_workers_gets_the_same_bytes(corpus, client, tmp_path):
    # The partitions' queries go to their workers directly, or through the
    # scheduler for a client told not to reach them.
    root, header, recs, _ = corpus
    paths = write_parts(tmp_path / "parts", [0, 150], header, recs)
    direct = file_bytes(rd.fit(paths, client=client), tmp_path / "direct.trcmodel")
    with distributed.Client(client.scheduler.address, direct_to_workers=False) as proxied:
        through = file_bytes(rd.fit(paths, client=proxied), tmp_path / "proxied.trcmodel")
    assert through == direct


def test_a_bad_file_fails_the_fit_naming_file_and_line(corpus, client, tmp_path):
    root, header, recs, _ = corpus
    paths = write_parts(tmp_path / "bad", [0, 100, 200], header, recs)
    with open(paths[1], "ab") as f:
        f.write(b"px,1,s,\"a text\",not-a-number\n")
    line = 1 + (200 - 100) + 1
    with pytest.raises(result_classifier.DataError) as raised:
        rd.fit(paths, client=client)
    assert paths[1] in str(raised.value) and str(line) in str(raised.value), raised.value
    out = tmp_path / "none.trcmodel"
    ran = subprocess.run(
        [sys.executable, "-m", "result_classifier.dask", "--scheduler", client.scheduler.address,
         "--data", str(tmp_path / "bad" / "part-*.csv"), str(out)],
        capture_output=True,
    )
    assert ran.returncode == 2 and ran.stdout == b""
    message = ran.stderr.decode()
    assert message.startswith("result_classifier.dask: ") and paths[1] in message and str(line) in message
    assert message.count("\n") == 1
    assert not out.exists()


@pytest.mark.parametrize(
    "args, says",
    [(["--lambda", "0"], "--lambda must be"), (["--ngrams", "3"], "--ngrams must be"),
     (["--components", "3"], "components are fitted on one machine"),
     (["--loss", "logistic"], "the logistic loss is fitted on one machine")],
)
def test_the_command_refuses_trains_bad_options(client, tmp_path, args, says):
    out = tmp_path / "m.trcmodel"
    ran = subprocess.run(
        [sys.executable, "-m", "result_classifier.dask", "--scheduler", client.scheduler.address,
         "--data", "nothing-*.csv", str(out)] + args,
        capture_output=True,
    )
    assert ran.returncode == 2 and says in ran.stderr.decode() and not out.exists()


def test_a_worker_killed_during_the_solve_changes_no_byte(corpus, tmp_path):
    root, header, recs, _ = corpus
    paths = write_parts(tmp_path / "parts", [0, 120, 260], header, recs)
    cluster, c = start_cluster(2)
    try:
        calm = file_bytes(rd.fit(paths, client=c), tmp_path / "calm.trcmodel")
        pids = c.run(os.getpid)
        grams = []

        def kill_at_gram(step):
            if step == "gram":
                grams.append(step)
                if len(grams) == 5:
                    os.kill(sorted(pids.values())[0], signal.SIGKILL)

        model, stats = rd.fit_with_stats(paths, client=c, on_step=kill_at_gram)
        assert len(grams) > 5
        assert sorted(c.run(os.getpid).values()) != sorted(pids.values())  # the nanny started another
        assert file_bytes(model, tmp_path / "killed.trcmodel") == calm
    finally:
        c.close()
        cluster.close()


def test_a_bag_or_a_data_frame_gives_the_files_model(corpus, client, tmp_path):
    import dask
    import dask.bag

    root, header, recs, whole = corpus
    texts, labels = texts_and_labels(whole)
    pairs = list(zip(texts, labels))
    bag = dask.bag.from_sequence(pairs, npartitions=3)
    lengths = bag.map_partitions(lambda p: [len(list(p))]).compute(scheduler="sync")
    starts = list(np.cumsum([0] + lengths[:-1]))
    files = write_parts(tmp_path / "p", starts, header, recs)
    from_files = file_bytes(rd.fit(files, client=client), tmp_path / "f.trcmodel")
    assert file_bytes(rd.fit(bag, client=client), tmp_path / "b.trcmodel") == from_files

    dd = pytest.importorskip("dask.dataframe")
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"words": texts, "y": labels})
    bounds = starts + [len(frame)]
    parts = [dask.delayed(frame.iloc[bounds[i] : bounds[i + 1]]) for i in range(len(starts))]
    ddf = dd.from_delayed(parts, meta=frame.iloc[:0])
    model = rd.fit(ddf, client=client, text="words", label="y")
    assert file_bytes(model, tmp_path / "d.trcmodel") == from_files
