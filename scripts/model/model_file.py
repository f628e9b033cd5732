"""The trained localiser's model file (dsp/trained_model.h has the layout)."""
import struct

import numpy as np

MAGIC = b"TVMODEL\0"
VERSION = 1
# The feature stage's layout (dsp/model_features.h).
FEATURE_RATE_HZ = 16000
BAND_COUNT = 32
HOP_SAMPLES = 160
FRAME_SAMPLES = 320
MAX_LAG_SAMPLES = 16
VALUES_PER_BAND = 2 * MAX_LAG_SAMPLES + 3
LOW_HZ = 80.0
HIGH_HZ = 7000.0
FEATURE_COUNT = BAND_COUNT * VALUES_PER_BAND


def fnv1a64(data):
    h = 14695981039346656037
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def write_model(path, positions_deg, no_target, gate, mean, scale, layers):
    """layers: list of (weights inputs x outputs, biases outputs) float32."""
    out = bytearray()
    out += MAGIC
    out += struct.pack("<I", VERSION)
    out += struct.pack("<6I", FEATURE_RATE_HZ, BAND_COUNT, HOP_SAMPLES, FRAME_SAMPLES, MAX_LAG_SAMPLES,
                       VALUES_PER_BAND)
    out += struct.pack("<2d", LOW_HZ, HIGH_HZ)
    out += struct.pack("<3I", len(positions_deg), 1 if no_target else 0, len(layers))
    for w, _ in layers:
        out += struct.pack("<2I", w.shape[0], w.shape[1])
    out += struct.pack("<d", gate)
    out += np.asarray(positions_deg, dtype="<f8").tobytes()
    out += np.asarray(mean, dtype="<f4").tobytes()
    out += np.asarray(scale, dtype="<f4").tobytes()
    for w, b in layers:
        out += np.ascontiguousarray(w, dtype="<f4").tobytes()
        out += np.asarray(b, dtype="<f4").tobytes()
    out += struct.pack("<Q", fnv1a64(bytes(out)))
    with open(path, "wb") as f:
        f.write(out)


def read_features(path):
    """(centre seconds, level dB, features frames x FEATURE_COUNT) of a tavmir-features file."""
    raw = open(path, "rb").read()
    if raw[:8] != b"TVFEAT1\0":
        raise ValueError(path + ": not a feature file")
    count, rate = struct.unpack("<2I", raw[8:16])
    if count != FEATURE_COUNT or rate != FEATURE_RATE_HZ:
        raise ValueError(path + ": feature layout differs from this script's")
    d = np.frombuffer(raw[16:], dtype="<f4").reshape(-1, count + 2)
    return d[:, 0], d[:, 1], d[:, 2:]
