"""A corpus of sound files localised at once: in local processes, or on a
dask.distributed cluster when given a client.

    import tavmir.corpus
    corpus = tavmir.corpus.localise(paths, track_seconds=0.5)
    corpus.results[path]     # tavmir.Result, as tavmir.localise_file gives it
    corpus.summary           # one row (a dict) per path, in the paths' order

    from distributed import Client
    corpus = tavmir.corpus.localise(paths, client=Client("tcp://scheduler:8786"))

Each file is analysed whole by one worker with tavmir.localise_file, so the
results equal a serial run's. A file that fails (unreadable, not stereo, a
rate out of range) is left out of results and reported in its summary row;
the others go on.
"""
import concurrent.futures
import multiprocessing
import os

import tavmir

__all__ = ["Corpus", "SUMMARY_COLUMNS", "localise"]

# The columns of tavmir-localise --out-dir's summary.csv.
SUMMARY_COLUMNS = ("name", "path", "duration_s", "frames", "frames_with_estimate", "mode_deg",
                   "share_near_mode", "track_deg", "status")


class Corpus:
    """results: path -> tavmir.Result of every file that was analysed;
    summary: one dict per path (SUMMARY_COLUMNS), status "ok" or "error: ..."."""

    def __init__(self, results, summary):
        self.results = results
        self.summary = summary

    def __repr__(self):
        failed = sum(row["status"] != "ok" for row in self.summary)
        return "<tavmir.corpus.Corpus of %d files, %d failed>" % (len(self.summary), failed)


def _localise_one(path, settings):
    """One file on a worker: (result, None) or (None, the error's text)."""
    try:
        return tavmir.localise_file(path, **settings), None
    except (ValueError, TypeError, OSError) as error:
        return None, str(error)


def _summary_row(path, result, error):
    row = dict.fromkeys(SUMMARY_COLUMNS)
    row["name"] = os.path.splitext(os.path.basename(path))[0]
    row["path"] = path
    if result is None:
        row["status"] = "error: " + error
        return row
    for column in SUMMARY_COLUMNS[2:-1]:
        row[column] = result.summary[column]
    row["status"] = "ok"
    return row


def _run_locally(paths, settings, jobs, timeout):
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=context) as pool:
        futures = [pool.submit(_localise_one, path, settings) for path in paths]
        return [future.result(timeout=timeout) for future in futures]


def _run_on_cluster(client, paths, settings, timeout):
    from distributed import wait

    futures = client.map(_localise_one, paths, [settings] * len(paths), pure=False)
    try:
        wait(futures, timeout=timeout)
    except BaseException:
        client.cancel(futures)
        raise
    outcomes = []
    for future in futures:
        if future.status == "finished":
            outcomes.append(future.result())
        else:   # the task itself failed (a worker lost, the module missing there)
            outcomes.append((None, "the cluster did not analyse it: %r" % (future.exception(),)))
    return outcomes


def localise(paths, client=None, jobs=None, timeout=None, **settings):
    """Localises every path (each once, in the given order) with the
    settings of tavmir.Localiser. client: a distributed.Client, or None for
    local processes (jobs of them; default: the processors this process may
    use). timeout: seconds to wait for the whole corpus (None: no limit);
    concurrent.futures.TimeoutError or distributed's TimeoutError when it
    passes."""
    tavmir.Localiser(**settings)   # bad settings raise here, before any work is sent
    paths = list(dict.fromkeys(os.fspath(path) for path in paths))
    if client is None:
        jobs = jobs or len(os.sched_getaffinity(0))
        outcomes = _run_locally(paths, settings, max(1, min(jobs, len(paths) or 1)), timeout)
    else:
        outcomes = _run_on_cluster(client, paths, settings, timeout)
    results = {path: result for path, (result, _) in zip(paths, outcomes) if result is not None}
    summary = [_summary_row(path, result, error) for path, (result, error) in zip(paths, outcomes)]
    return Corpus(results, summary)
