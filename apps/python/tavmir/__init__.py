"""Tavmir3D's binaural localiser from Python.

    import tavmir
    result = tavmir.localise_file("talker.wav", track_seconds=0.5)
    result.azimuth_deg        # per frame; NaN where a frame learned nothing

    localiser = tavmir.Localiser(bands=24)
    for left, right in blocks:                 # a stream, block by block
        part = localiser.process(left, right, 44100)

The analysis is tavmir-localise's own: the numbers equal its CSV. The
settings are the tool's (--db, --bands, --low, --high, --block-size,
--sharpness, --cues, --model, --model-file, --track), limited as the tool
limits them.
"""
import os

import numpy as np

from ._tavmir import _Localiser, _localise_file, read_sound_file

__all__ = ["Localiser", "Result", "localise_file", "read_sound_file", "default_database_folder",
           "default_model_file"]

_FIELDS = ("frame", "time_s", "azimuth_deg", "peak", "level_db", "track_deg", "probabilities")


def default_database_folder():
    """The Database folder used when no database is given: the build tree's
    (build/Database, beside build/python/tavmir) or, installed, the prefix's
    (PREFIX/share/tavmir3d/Database, from PREFIX/lib/python3/dist-packages/tavmir)."""
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "Database"))
    if os.path.isdir(beside):
        return beside
    installed = os.path.normpath(os.path.join(here, "..", "..", "..", "..", "share", "tavmir3d", "Database"))
    return installed if os.path.isdir(installed) else beside


def default_model_file():
    """The trained model used by model="trained" when no model_file is given:
    the build tree's (build/Models/tavmir-model.tvm) or, installed, the
    prefix's (PREFIX/share/tavmir3d/Models/tavmir-model.tvm)."""
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "Models", "tavmir-model.tvm"))
    if os.path.isfile(beside):
        return beside
    installed = os.path.normpath(os.path.join(here, "..", "..", "..", "..", "share", "tavmir3d", "Models",
                                              "tavmir-model.tvm"))
    return installed if os.path.isfile(installed) else beside


def _settings(database=None, bands=16, low_hz=80, high_hz=3000, block_size=2200, sharpness=0.9,
              cues="plain", model="database", track_seconds=None, model_file=None):
    return {
        "database": database, "database_folder": default_database_folder(), "bands": bands,
        "low_hz": low_hz, "high_hz": high_hz, "block_size": block_size, "sharpness": sharpness,
        "cues": cues, "model": model, "track_seconds": track_seconds,
        "model_file": default_model_file() if model_file is None else model_file,
    }


class Result:
    """Frames of a localisation, one entry per analysis frame:

    frame, time_s (end of the frame), azimuth_deg (NaN where the frame
    learned nothing), peak, level_db, track_deg (NaN without track_seconds
    and before the first estimate), probabilities (frames x positions, the
    broadband probabilities), positions_deg (the positions' azimuths) and,
    for a file, summary (a dict: frames, mode_deg, share_near_mode, ...)."""

    def __init__(self, arrays, summary=None):
        for name in _FIELDS:
            setattr(self, name, arrays[name])
        self.positions_deg = arrays["positions_deg"]
        self.summary = summary

    def __len__(self):
        return len(self.time_s)

    def __repr__(self):
        return "<tavmir.Result of %d frames over %d positions>" % (len(self), len(self.positions_deg))

    @staticmethod
    def concatenate(parts):
        """One Result of a stream's successive parts (from process)."""
        parts = list(parts)
        if not parts:
            raise ValueError("no parts to concatenate")
        arrays = {name: np.concatenate([getattr(p, name) for p in parts]) for name in _FIELDS}
        arrays["positions_deg"] = parts[-1].positions_deg
        return Result(arrays, parts[-1].summary)


class Localiser:
    """A stream's localiser: process(left, right, rate) block by block."""

    def __init__(self, database=None, bands=16, low_hz=80, high_hz=3000, block_size=2200, sharpness=0.9,
                 cues="plain", model="database", track_seconds=None, model_file=None):
        self._native = _Localiser(_settings(database, bands, low_hz, high_hz, block_size, sharpness,
                                            cues, model, track_seconds, model_file))

    def process(self, left, right, rate):
        """Feeds one block (two 1-D arrays of equal length at full scale 1,
        rate in Hz, the same for the whole stream); returns the frames it
        completed."""
        return Result(self._native.process(left, right, rate))

    def summary(self):
        """What the stream gave so far (frames, most frequent azimuth, ...)."""
        return self._native.summary()


def localise_file(path, **settings):
    """The whole of a stereo sound file, as tavmir-localise runs it; the
    settings are Localiser's."""
    arrays, summary = _localise_file(path, _settings(**settings))
    return Result(arrays, summary)
