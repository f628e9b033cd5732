# tavmir.corpus.localise: in local processes and on a dask.distributed
# LocalCluster of two worker processes on 127.0.0.1, equal to the serial
# run; failing files in their summary rows, the others unaffected.
import faulthandler

import numpy as np
import pytest

import tavmir
import tavmir.corpus

FIELDS = ["frame", "time_s", "azimuth_deg", "peak", "level_db", "track_deg", "probabilities", "positions_deg"]
SETTINGS = {"track_seconds": 0.5, "bands": 20}
# Every wait is bounded; should one still hang, the test process ends
# with the stacks instead of holding the suite.
TIMEOUT_SECONDS = 180


@pytest.fixture(autouse=True)
def guard():
    faulthandler.dump_traceback_later(2 * TIMEOUT_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def corpus_paths(recordings, tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    broken = folder / "broken.wav"
    broken.write_text("not a sound file")
    return [recordings["still"], str(broken), recordings["moving"], recordings["mono"], str(folder / "missing.wav")]


def check_equals_serial(corpus, paths):
    good = [paths[0], paths[2]]
    assert sorted(corpus.results) == sorted(good)
    for path in good:
        serial = tavmir.localise_file(path, **SETTINGS)
        for name in FIELDS:
            assert np.array_equal(getattr(corpus.results[path], name), getattr(serial, name), equal_nan=True), name
        assert corpus.results[path].summary == serial.summary
    assert [row["path"] for row in corpus.summary] == paths
    for row in corpus.summary:
        assert tuple(row) == tavmir.corpus.SUMMARY_COLUMNS
        if row["path"] in good:
            serial = tavmir.localise_file(row["path"], **SETTINGS).summary
            assert row["status"] == "ok"
            assert (row["frames"], row["mode_deg"], row["track_deg"]) == (serial["frames"], serial["mode_deg"],
                                                                           serial["track_deg"])
        else:
            assert row["status"].startswith("error: ") and row["frames"] is None, row


def test_local_processes_equal_the_serial_run(corpus_paths):
    corpus = tavmir.corpus.localise(corpus_paths, jobs=2, timeout=TIMEOUT_SECONDS, **SETTINGS)
    check_equals_serial(corpus, corpus_paths)
    assert "needs 2" in corpus.summary[3]["status"]


def test_a_local_cluster_of_two_workers_equals_the_serial_run(corpus_paths):
    import distributed   # required where the module is (scripts/install-deps.sh: python3-distributed)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None,
                                  timeout=TIMEOUT_SECONDS) as cluster, \
            distributed.Client(cluster, timeout=TIMEOUT_SECONDS) as client:
        client.wait_for_workers(2, timeout=TIMEOUT_SECONDS)
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all(address.startswith("tcp://127.0.0.1:") for address in workers)
        corpus = tavmir.corpus.localise(corpus_paths, client=client, timeout=TIMEOUT_SECONDS, **SETTINGS)
    check_equals_serial(corpus, corpus_paths)


def test_bad_settings_raise_before_any_work():
    with pytest.raises(TypeError):
        tavmir.corpus.localise(["x.wav"], band=3)
    with pytest.raises(ValueError):
        tavmir.corpus.localise(["x.wav"], cues="loud")
