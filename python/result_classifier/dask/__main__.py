"""python3 -m result_classifier.dask: `result_classifier train` on a Dask cluster.

    python3 -m result_classifier.dask --scheduler tcp://HOST:PORT --data 'PATTERN' FILE
        [--normalise | --no-normalise] [--ngrams 1|2|auto] [--lambda L|auto]

fits train's model on the training files that PATTERN matches (read by the
workers, one partition per file, in sorted order; quote the pattern so that
the workers' shell does not expand it) and writes it to the model file FILE,
replaced whole. Standard output is train's report, then the cluster's lines
(partitions, workers, the conjugate-gradient steps' bytes); bad usage or input
ends with exit status 2, one line on standard error and FILE as it was.
"""

import argparse
import os
import sys

PROG = "result_classifier.dask"


def _complain(message):
    os.write(2, ("%s: %s\n" % (PROG, message)).encode("utf-8", "surrogateescape"))


def _can_write(path):
    if os.path.isdir(path):
        return "cannot open %s: Is a directory" % path
    directory = os.path.dirname(path) or "."
    if not os.access(directory, os.W_OK | os.X_OK):
        return "cannot open %s: %s" % (path, "No such file or directory" if not os.path.isdir(directory) else "Permission denied")
    return None


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m " + PROG,
        description="Fit result_classifier train's model on a Dask cluster and write it to the "
        "model file FILE, which score --model and evaluate --model use. Prints train's report.",
    )
    import result_classifier

    p.add_argument("--version", action="version", version="%(prog)s " + result_classifier.__version__)
    p.add_argument("file", metavar="FILE", help="The model file to write")
    p.add_argument("--scheduler", required=True, metavar="tcp://HOST:PORT", help="The Dask scheduler's address")
    p.add_argument("--data", required=True, metavar="PATTERN", help="The training files (a glob pattern the workers can read)")
    normalise = p.add_mutually_exclusive_group()
    normalise.add_argument("--normalise", dest="normalise", action="store_true", default=True,
                           help="Scale each document's TF-IDF vector to unit length (the default)")
    normalise.add_argument("--no-normalise", dest="normalise", action="store_false",
                           help="Keep the trainer's TF-IDF features as they are")
    p.add_argument("--ngrams", default="auto", metavar="1|2|auto", help="1: words; 2: words and adjacent word pairs; auto (the default): 2")
    p.add_argument("--components", default="", metavar="K", help="Refused here: fitted on one machine")
    p.add_argument("--loss", default="squared", metavar="squared", help="squared (the default); logistic and auto are fitted on one machine")
    p.add_argument("--lambda", dest="lambda_", default="auto", metavar="L|auto",
                   help="The penalty on the weights, above 0, or auto (the default): by 3-fold cross-validation")
    return p


def main(argv=None):
    args = _parser().parse_args(argv)
    import result_classifier
    from result_classifier import dask as cluster

    try:
        options = cluster._cluster.command_line_options(args.normalise, args.ngrams, args.components, args.lambda_, args.loss)
    except result_classifier.Error as e:
        _complain(str(e))
        return 2
    why = _can_write(args.file)
    if why:
        _complain(why)
        return 2
    import logging
    import time

    import distributed

    # The engine's own chatter (a connection closed as the client goes, a
    # future dropped with the fit's error) is not the command's to show.
    for name in ("distributed", "asyncio", "tornado"):
        logging.getLogger(name).setLevel(logging.CRITICAL)

    started = time.perf_counter()
    try:
        client = distributed.Client(args.scheduler, timeout="30s")
    except (OSError, TimeoutError) as e:
        _complain("cannot reach the scheduler at %s: %s" % (args.scheduler, e))
        return 2
    try:
        with client:
            model, stats = cluster.fit_with_stats(args.data, client=client, options=options)
    except result_classifier.Error as e:
        _complain(str(e))
        return 2
    report = model.report
    for note in report["notes"]:
        _complain("note: " + note)
    try:
        model.save(args.file)
    except result_classifier.Error as e:
        _complain(str(e))
        return 2
    seconds = report["seconds"]
    mean = sum(stats.cg_step_bytes) / max(1, stats.cg_steps)
    out = [report["text"]]
    out.append("partitions\t%d\n" % stats.partitions)
    out.append("workers\t%d\n" % stats.workers)
    out.append("cg_steps\t%d (%d rounds, %.0f bytes a step, at most %.0f)\n" % (stats.cg_steps, stats.rounds, mean, max(stats.cg_step_bytes, default=0)))
    out.append(
        "seconds\t%.2f (features %.2f, lambda %.2f, final fit %.2f)\n"
        % (time.perf_counter() - started, seconds["features"], seconds["lambda"], seconds["fit"])
    )
    out.append("model\t%s\n" % args.file)
    out.append(stats.strongest)
    try:
        sys.stdout.write("".join(out))
        sys.stdout.flush()
    except OSError as e:
        _complain("cannot write the report: %s" % e)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
