"""The partitions' queries answered where the partitions are, without a task each.

A task per partition and step costs the client's batched stream to the
scheduler (it sends every 10 ms), the scheduler's round to the worker and
back, and the bytes through the scheduler. Once a partition's rows exist, its
queries (the products of the solver above all) go instead to a Dask actor
that holds the partition on its worker: one call from the client to that
worker and the answer back, over a connection of their own.

An actor has no lineage: when a worker is lost, the round that lost it is run
again, whole, once Dask has made the lost partitions again from theirs (the
file read, the rows, the merge) and new actors hold them. A round's answers
are functions of what it sends, so a round run again gives the same bytes.
"""

import asyncio as _asyncio
import time as _time

from .. import _core

_cluster = getattr(_core, "cluster")

# Rounds run again after losing a worker before the fit gives up.
_ATTEMPTS = 8


class _Holder:
    """A partition on its worker, answering the steps' queries (a Dask actor).

    The queries run on the worker's own threads, those its tasks run on (an
    actor's methods would otherwise share one thread a worker): a worker of
    several threads answers for several partitions at once."""

    def __init__(self, partition):
        import distributed

        self.partition = partition
        self._threads = distributed.get_worker().executors.get("default")

    async def query(self, step, shared, own):
        loop = _asyncio.get_running_loop()
        return await loop.run_in_executor(self._threads, _cluster.query_array, step, self.partition, shared, own)


def _joined(first, second):
    import numpy

    return numpy.concatenate([numpy.frombuffer(first, numpy.uint8), numpy.frombuffer(second, numpy.uint8)])


class _Lost(Exception):
    """A worker or an actor is gone: the round runs again."""


def _lost(error):
    import concurrent.futures

    # A connection that closed or never opened, an actor the worker no longer
    # has, a future the scheduler gave up on; never the steps' own errors
    # (a FileError is an OSError too).
    if isinstance(error, _core.Error):
        return False
    return isinstance(
        error, (_Lost, OSError, KeyError, _asyncio.TimeoutError, _asyncio.CancelledError, concurrent.futures.CancelledError)
    )


class Holders:
    """Actors holding the current partitions, made when first asked for and
    again when a worker is lost; the calls to them, direct to their workers
    (through the scheduler when the client cannot reach the workers)."""

    def __init__(self, client):
        self.client = client
        self._parts = None
        self._actors = None  # the actors' futures (their lifetime)
        self._where = None  # each partition's (worker, actor key)
        self._direct = client.direct_to_workers is not False
        self._reached = False  # a direct call has gone through

    def release(self):
        self._parts = self._actors = self._where = None

    def _make(self, parts):
        import distributed

        self.release()
        distributed.wait(parts)
        for part in parts:
            if part.status != "finished":
                part.result()  # raises what made it fail
        held = self.client.who_has(parts)
        actors = []
        for part in parts:
            where = list(held.get(part.key, ()))
            actors.append(
                self.client.submit(
                    _Holder, part, actor=True, pure=False, workers=where or None, allow_other_workers=True
                )
            )
        distributed.wait(actors)
        for actor in actors:
            if actor.status != "finished":
                actor.result()  # raises why it is not there
        held = self.client.who_has(actors)
        where = []
        for actor in actors:
            workers = list(held.get(actor.key, ()))
            if not workers:
                raise _Lost()
            where.append((workers[0], actor.key))
        self._parts, self._actors, self._where = parts, actors, where

    async def _call(self, p, step, shared, own):
        from distributed.protocol import to_serialize

        address, key = self._where[p]
        message = {
            "function": "query",
            "actor": key,
            "args": [to_serialize(step), to_serialize(shared), to_serialize(own)],
            "kwargs": {},
        }
        if self._direct:
            try:
                answer = await self.client.rpc(address).actor_execute(**message)
                self._reached = True
            except OSError:
                if self._reached:
                    raise  # the worker is gone: the round runs again
                # No worker reached yet: this client may not reach them at
                # all, and the scheduler carries the calls from now on (a
                # worker that is gone fails there too, and the round runs
                # again).
                self._direct = False
                return await self._call(p, step, shared, own)
        else:
            answer = await self.client.scheduler.proxy(worker=address, msg={"op": "actor_execute", **message})
        if answer.get("status") == "OK":
            return answer["result"]
        raise answer["exception"]

    async def _chain(self, step, links):
        # Each link is sent its own bytes followed by the answer of the one before.
        carried = b""
        sent = received = 0
        for p, shared, own in links:
            sending = _joined(own, carried) if len(carried) else own
            sent += len(shared) + len(sending)
            carried = await self._call(p, step, shared, sending)
            received += len(carried)
        return carried, sent, received

    def chains(self, parts, step, chains):
        """The last answer of each chain of (partition, shared, own) links, the
        chains side by side; the bytes sent and received through the client.
        Runs the round again, whole, when it loses a worker."""
        for attempt in range(_ATTEMPTS):
            try:
                if self._parts is not parts:
                    self._make(parts)

                async def run():
                    return await _asyncio.gather(*[self._chain(step, c) for c in chains], return_exceptions=True)

                done = self.client.sync(run)
            except Exception as error:  # the actors could not be made: a worker went
                if not _lost(error):
                    raise
                done = [error]
            failed = [d for d in done if isinstance(d, BaseException)]
            for why in failed:
                if not _lost(why):
                    raise why  # the step's own error (a bad record, bad bytes)
            if not failed:
                return [d[0] for d in done], sum(d[1] for d in done), sum(d[2] for d in done)
            self.release()
            _time.sleep(0.05 * (attempt + 1))  # for the scheduler to see the worker gone
        raise _core.DataError("the cluster kept losing workers: the fit gave up after %d attempts" % _ATTEMPTS)
