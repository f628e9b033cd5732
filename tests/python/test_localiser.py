# tavmir.Localiser and tavmir.localise_file against tavmir-localise's CSV,
# block by block against whole files, the GIL while a file is analysed, and
# bad input.
import faulthandler
import math
import os
import subprocess
import threading

import numpy as np
import pytest

import tavmir
from conftest import MIT_DATABASE, tool

# Settings as keyword arguments and as the tool's options.
SETTINGS = [
    ({}, []),
    ({"bands": 24, "low_hz": 150, "high_hz": 6000, "block_size": 1024, "sharpness": 0.4, "track_seconds": 0.5},
     ["--block-size", "1024", "--bands", "24", "--low", "150", "--high", "6000", "--sharpness", "0.4",
      "--track", "0.5"]),
    ({"cues": "robust", "database": MIT_DATABASE, "track_seconds": 2.0},
     ["--cues", "robust", "--db", MIT_DATABASE, "--track", "2"]),
    # Both frequencies above the default high one: the high one goes first.
    ({"low_hz": 4000, "high_hz": 8000}, ["--high", "8000", "--low", "4000"]),
    # The trained model, from the build tree's Models folder in both.
    ({"model": "trained", "track_seconds": 0.5}, ["--model", "trained", "--track", "0.5"]),
]


def csv_lines(result):
    """The rows as tavmir-localise writes them."""
    tracking = not np.all(np.isnan(result.track_deg))
    lines = []
    for i in range(len(result)):
        fields = ["%.0f" % result.frame[i], "%.6f" % result.time_s[i],
                  "" if math.isnan(result.azimuth_deg[i]) else "%.3f" % result.azimuth_deg[i],
                  "%.9g" % result.peak[i], "%.2f" % result.level_db[i]]
        if tracking:
            fields.append("" if math.isnan(result.track_deg[i]) else "%.3f" % result.track_deg[i])
        lines.append(",".join(fields))
    return lines


@pytest.mark.parametrize("settings,options", SETTINGS)
@pytest.mark.parametrize("recording", ["still", "moving"])
def test_numbers_equal_the_tools_csv(recordings, tmp_path, recording, settings, options):
    path = recordings[recording]
    csv = tmp_path / "rows.csv"
    subprocess.run([tool("tavmir-localise"), *options, "--csv", str(csv), path], check=True,
                   stdout=subprocess.DEVNULL)
    expected = csv.read_text().splitlines()[1:]
    result = tavmir.localise_file(path, **settings)
    assert len(result) == len(expected) > 10
    assert csv_lines(result) == expected
    assert result.summary["frames"] == len(expected)
    # The peak is the largest of the frame's broadband probabilities.
    assert result.probabilities.shape == (len(result), len(result.positions_deg))
    assert np.array_equal(result.probabilities.max(axis=1), result.peak)
    assert result.positions_deg[0] == -90 and result.positions_deg[-1] == 90

    # A stream in uneven blocks gives the same frames, bit for bit.
    left, right, rate = tavmir.read_sound_file(path)
    localiser = tavmir.Localiser(**settings)
    parts, start = [], 0
    for size in [1, 777, 4096, 2200, 3] * 1000:
        if start >= len(left):
            break
        parts.append(localiser.process(left[start:start + size], right[start:start + size], rate))
        start += size
    streamed = tavmir.Result.concatenate(parts)
    for name in ["frame", "time_s", "azimuth_deg", "peak", "level_db", "track_deg", "probabilities"]:
        assert np.array_equal(getattr(streamed, name), getattr(result, name), equal_nan=True), name
    assert localiser.summary()["mode_deg"] == result.summary["mode_deg"]


def test_the_gil_is_released_while_a_file_is_analysed(recordings, tmp_path):
    # The file is a FIFO that this thread fills only once the analysing
    # thread has opened it: with the GIL held there, neither could go on.
    fifo = tmp_path / "stream.wav"
    os.mkfifo(fifo)
    done = {}
    worker = threading.Thread(target=lambda: done.setdefault("result", tavmir.localise_file(str(fifo))))
    faulthandler.dump_traceback_later(120, exit=True)   # a deadlock fails the test instead of hanging it
    try:
        worker.start()
        with open(fifo, "wb") as writer:
            writer.write(open(recordings["still"], "rb").read())
        worker.join()
    finally:
        faulthandler.cancel_dump_traceback_later()
    whole = tavmir.localise_file(recordings["still"])
    assert np.array_equal(done["result"].azimuth_deg, whole.azimuth_deg, equal_nan=True)


def test_bad_input_raises_and_leaves_the_localiser_usable(recordings, tmp_path):
    good = np.zeros(1000)
    localiser = tavmir.Localiser()
    cases = [
        (ValueError, lambda: localiser.process(np.zeros((2, 500)), np.zeros((2, 500)), 44100)),
        (ValueError, lambda: localiser.process(good, np.zeros(999), 44100)),
        (ValueError, lambda: localiser.process(np.array([0.0, np.nan]), np.zeros(2), 44100)),
        (ValueError, lambda: localiser.process(good, np.full(1000, np.inf), 44100)),
        (ValueError, lambda: localiser.process(good, good, 100)),
        (ValueError, lambda: localiser.process(good, good, 1e6)),
        (ValueError, lambda: localiser.process(good, good, 44100.5)),
        (TypeError, lambda: localiser.process(good, good, "44100")),
        (TypeError, lambda: localiser.process(np.array(["a", "b"]), np.array(["a", "b"]), 44100)),
        (TypeError, lambda: localiser.process(good + 1j, good, 44100)),
        (TypeError, lambda: localiser.process(None, good, 44100)),
        (ValueError, lambda: tavmir.Localiser(database=str(tmp_path / "missing.dat"))),
        (ValueError, lambda: tavmir.Localiser(database=recordings["still"])),
        (ValueError, lambda: tavmir.Localiser(cues="loud")),
        (ValueError, lambda: tavmir.Localiser(model="neural")),
        (ValueError, lambda: tavmir.localise_file(recordings["still"], model="trained",
                                                  model_file=str(tmp_path / "missing.tvm"))),
        (ValueError, lambda: tavmir.localise_file(recordings["still"], model="trained",
                                                  model_file=recordings["still"])),
        (TypeError, lambda: tavmir.Localiser(model="trained", model_file=3)),
        (ValueError, lambda: tavmir.Localiser(track_seconds=-1)),
        (ValueError, lambda: tavmir.Localiser(sharpness=float("nan"))),
        (TypeError, lambda: tavmir.Localiser(bands=2.5)),
        (TypeError, lambda: tavmir.Localiser(low_hz="80")),
        (TypeError, lambda: tavmir.Localiser(band=16)),
        (TypeError, lambda: tavmir.localise_file(recordings["still"], blocks=3)),
        (ValueError, lambda: tavmir.localise_file(str(tmp_path / "missing.wav"))),
        (ValueError, lambda: tavmir.localise_file(recordings["mono"])),
        (ValueError, lambda: tavmir.read_sound_file(recordings["mono"])),
    ]
    for error, call in cases:
        with pytest.raises(error):
            call()
    # Numbers of numpy's own types are numbers; a stream keeps its rate.
    assert len(localiser.process(np.zeros(44100, dtype=np.float32), np.zeros(44100, dtype=np.int16),
                                 np.int64(44100))) == 20
    with pytest.raises(ValueError, match="differs from the stream's"):
        localiser.process(good, good, 48000)
    assert localiser.summary()["frames"] == 20


def test_settings_are_limited_as_the_tool_limits_them(recordings):
    result = tavmir.localise_file(recordings["still"], bands=500, low_hz=1, high_hz=1e9)
    assert result.summary["bands"] == 128
    assert result.summary["low_hz"] == 10
    assert result.summary["high_hz"] == result.summary["sample_rate_hz"] / 2
