#!/usr/bin/env python3
"""The fit on a Dask cluster beside `result_classifier train`, side by side in one run.

    bench/dask_fit.py TRAIN.csv [HELDOUT.csv] [--workers 2] [--cores 0,1] [--times 1,4,16]
                      [--blocks train|partitions] [--synthetic] [--kill STEP]

For each multiple k of the training file (its records repeated k times):
  1. `result_classifier train --data TRAIN FILE` (two threads, its default),
     under /usr/bin/time: wall time and peak resident memory;
  2. result_classifier.dask.fit on a LocalCluster of --workers worker
     processes (one thread each) on TCP over 127.0.0.1, the corpus cut into
     one file per worker (at train's block starts with 2 workers, in equal
     parts otherwise; with --blocks train, the default, the model file must
     be train's to the bit on any of them): wall time of the fit (the
     cluster already up), each worker's peak resident memory (and what it
     held before the fit), the conjugate-gradient steps and their bytes.
With --synthetic, k times the documents are k shards of the synthetic bench
corpus (tools/make_bench_corpus.py synthetic, 40 words a text, 50,000 words,
seeds 1..k), each as many documents as TRAIN. With --kill STEP, each k also
fits on a fresh cluster with one worker process killed at the STEP-th
conjugate-gradient step (its nanny starts another, Dask makes the lost
partitions again): its time over the unharmed fit's and whether its model
file is still train's. A worker's peak memory is its VmHWM from the fit's
start (a worker forked from this process would count this process's pages in
ru_maxrss); above_idle_ratio is the peak less the idle worker over train's.
Everything runs on the cores --cores (default: the first two), the commands
and the cluster alike. Prints, per k: the time ratio dask / train, the peak
memory of the largest worker over train's, whether the model files are the
same bytes, and the largest relative difference of the held-out scores; then
how time grows with the stored entries from one k to the next.

Needs the release build (build/release: the command and the Python package)
and python3-distributed. The bench corpus: tools/make_package_corpus.py all
ALL.csv, then split ALL.csv DIR; TRAIN.csv is DIR/library/train.csv.
"""

import argparse
import csv
import hashlib
import io
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "build", "release")
sys.path.insert(0, os.path.join(BUILD, "python"))
os.environ["PYTHONPATH"] = os.path.join(BUILD, "python") + os.pathsep + os.environ.get("PYTHONPATH", "")


def read_records(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, body = data.partition(b"\n")
    rows = list(csv.reader(io.StringIO(body.decode("utf-8", "surrogateescape"), newline="")))
    # Records back as bytes, one per row (fields re-quoted as the tool reads them).
    out = io.StringIO(newline="")
    records = []
    for row in rows:
        out.seek(0)
        out.truncate()
        csv.writer(out, lineterminator="\n").writerow(row)
        records.append(out.getvalue().encode("utf-8", "surrogateescape"))
    return header + b"\n", records, [r[3] for r in rows], [float(r[4]) for r in rows]


def timed(args):
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("bench/dask_fit: %s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
    peak_kib = int(done.stderr.decode().strip().splitlines()[-1])
    return seconds, peak_kib / 1024, done.stdout.decode()


def worker_peak_mib():
    # VmHWM, not ru_maxrss: a worker process forked from this one would
    # count this process's pages in its ru_maxrss, which no reset clears.
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak resident set starts again from the current one


def worker_now_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def synthetic_shard(tmp, seed, docs):
    """Shard `seed` of the synthetic corpus (tools/make_bench_corpus.py), made once."""
    path = os.path.join(tmp, "shard-%d.csv" % seed)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "..", "tools", "make_bench_corpus.py"),
                            "synthetic", "--docs", str(docs), "--vocab", "50000", "--words", "40",
                            "--seed", str(seed)], stdout=f, check=True)
    return read_records(path)


def start_cluster(workers):
    import distributed

    cluster = distributed.LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, protocol="tcp",
        host="127.0.0.1", dashboard_address=":0", silence_logs=50,
    )
    return cluster, distributed.Client(cluster)


def kill_one_worker(client, at_step):
    """An on_step that ends one worker process (its nanny starts another) at
    the at_step-th conjugate-gradient step."""
    grams = [0]

    def on_step(name):
        if name != "gram":
            return
        grams[0] += 1
        if grams[0] == at_step:
            pid = sorted(client.run(os.getpid).items())[-1][1]
            os.kill(pid, 9)

    return on_step


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("train")
    p.add_argument("heldout", nargs="?")
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--cores", default="0,1")
    p.add_argument("--times", default="1")
    p.add_argument("--blocks", default="train", choices=["train", "partitions"])
    p.add_argument("--synthetic", action="store_true",
                   help="k times the documents: k synthetic shards as large as TRAIN, seeds 1..k")
    p.add_argument("--kill", type=int, default=0, metavar="STEP",
                   help="also fit with a worker killed at this conjugate-gradient step")
    args = p.parse_args()
    os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})

    import numpy as np

    import result_classifier
    import result_classifier.dask as rd

    companion = os.path.join(BUILD, "result_classifier")
    header, records, texts, labels = read_records(args.train)
    heldout = read_records(args.heldout)[2] if args.heldout else texts[:2000]
    print("bench/dask_fit: %d training documents%s, cores %s, %d workers" % (
        len(records), " (synthetic shards of as many)" if args.synthetic else "", args.cores, args.workers))
    print("k\tdocuments\tentries\ttrain_s\tdask_s\ttime_ratio\ttrain_MiB\tworker_MiB\tworker_idle_MiB"
          "\tmemory_ratio\tabove_idle_ratio\tcg_steps\tcg_step_bytes\tsame_file\tmax_rel_diff"
          + ("\tkilled_s\tkilled_ratio\tkilled_same_file" if args.kill else ""))
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for k in [int(t) for t in args.times.split(",")]:
            if args.synthetic:
                shards = [synthetic_shard(tmp, seed, len(records)) for seed in range(1, k + 1)]
                header = shards[0][0]
                all_records = [r for shard in shards for r in shard[1]]
                ks_texts = [t for shard in shards for t in shard[2]]
                ks_labels = [y for shard in shards for y in shard[3]]
                if not args.heldout:
                    heldout = synthetic_shard(tmp, 1000, 2000)[2]
            else:
                all_records, ks_texts, ks_labels = records * k, texts * k, labels * k
            whole = os.path.join(tmp, "train-%d.csv" % k)
            with open(whole, "wb") as f:
                f.write(header)
                f.writelines(all_records)
            model_train = os.path.join(tmp, "train-%d.trcmodel" % k)
            train_s, train_mib, report = timed([companion, "train", "--data", whole, model_train])
            entries = int([l for l in report.splitlines() if l.startswith("nonzeros\t")][0].split("\t")[1])

            if args.workers == 2:
                starts = rd.block_starts(ks_texts, ks_labels)
            else:
                starts = [len(ks_texts) * i // args.workers for i in range(args.workers)]
            bounds = starts + [len(ks_texts)]
            paths = []
            for i in range(len(starts)):
                path = os.path.join(tmp, "part-%d-%02d.csv" % (k, i))
                with open(path, "wb") as f:
                    f.write(header)
                    f.writelines(all_records[bounds[i] : bounds[i + 1]])
                paths.append(path)
            del all_records, ks_texts, ks_labels
            with open(whole, "rb") as f:
                sha = hashlib.sha256(f.read()).hexdigest()
            trains = open(model_train, "rb").read()

            def fit(kill_at=0):
                cluster, client = start_cluster(args.workers)
                try:
                    client.run(reset_peak)
                    idle = max(client.run(worker_now_mib).values())
                    on_step = kill_one_worker(client, kill_at) if kill_at else None
                    start = time.perf_counter()
                    model, stats = rd.fit_with_stats(paths, client=client, blocks=args.blocks, on_step=on_step)
                    seconds = time.perf_counter() - start
                    peak = max(client.run(worker_peak_mib).values())
                finally:
                    client.close()
                    cluster.close()
                mine = os.path.join(tmp, "dask-%d.trcmodel" % k)
                model.save(mine, training_file=whole, training_file_sha256=sha)
                return model, stats, seconds, peak, idle, open(mine, "rb").read() == trains

            model, stats, dask_s, peak, idle, same = fit()
            want = result_classifier.load(model_train).score(heldout)
            got = model.score(heldout)
            rel = float(np.max(np.abs(got - want) / np.maximum(np.abs(want), 1e-300)))
            mean_bytes = sum(stats.cg_step_bytes) / max(1, stats.cg_steps)
            line = "%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.0f\t%.0f\t%.0f\t%.2f\t%.2f\t%d\t%.0f\t%s\t%.3g" % (
                k, bounds[-1], entries,
                train_s, dask_s, dask_s / train_s, train_mib, peak, idle, peak / train_mib,
                (peak - idle) / train_mib, stats.cg_steps, mean_bytes, "yes" if same else "no", rel)
            if args.kill:
                _, _, killed_s, _, _, killed_same = fit(args.kill)
                line += "\t%.2f\t%.2f\t%s" % (killed_s, killed_s / dask_s, "yes" if killed_same else "no")
            print(line, flush=True)
            rows.append((k, entries, train_s, dask_s))
    for (k0, e0, t0, d0), (k1, e1, t1, d1) in zip(rows, rows[1:]):
        print("from k=%d to k=%d: entries x%.2f, train time x%.2f, dask time x%.2f (time over entries: %.2f)" % (
            k0, k1, e1 / e0, t1 / t0, d1 / d0, (d1 / d0) / (e1 / e0)))


if __name__ == "__main__":
    main()
