#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

Small hand-made inputs: valid feature database files and broken ones, folder
and file texts, and block-processing runs (settings header and samples, see
fuzz_process_block.cpp). Run it again after changing an input layout. The
folders also keep a few inputs that fuzzing found (names not written here).
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# --- Feature database files ---

def database(bands, positions, freqs=None, poison=None):
    """int32 N, int32 M, then the tables in file order."""
    freqs = freqs if freqs is not None else [200.0 * (k + 1) for k in range(bands)]
    cells = bands * positions
    values = list(freqs)
    values += [-90.0 + 180.0 * p / (positions - 1) if positions > 1 else 0.0 for p in range(positions)]
    values += [0.0005 * ((c // bands) - positions / 2) for c in range(cells)]  # ITD means
    values += [4e-8] * cells                                                # ITD spreads
    values += [3.0 * ((c // bands) - positions / 2) for c in range(cells)]     # ILD means
    values += [4.0] * cells                                                 # ILD spreads
    values += [1.0] * bands + [0.5] * bands                                 # weights
    if poison is not None:
        index, value = poison
        values[index] = value
    return struct.pack("<ii", bands, positions) + struct.pack("<%dd" % len(values), *values)


def feature_reader():
    t = "fuzz_feature_reader"
    valid = database(2, 3)
    write(t, "valid_n2_m3.dat", valid)
    write(t, "valid_n1_m2.dat", database(1, 2))
    write(t, "valid_n3_m5.dat", database(3, 5))
    write(t, "valid_trailing_bytes.dat", valid + b"\x7f" * 16)
    write(t, "truncated_by_one_double.dat", valid[:-8])
    write(t, "counts_only.dat", valid[:8])
    write(t, "short_count.dat", valid[:5])
    write(t, "empty.dat", b"")
    write(t, "counts_negative.dat", struct.pack("<ii", -2, 3) + valid[8:])
    write(t, "counts_too_large.dat", struct.pack("<ii", 4097, 3) + valid[8:])
    write(t, "one_position.dat", database(2, 1))
    write(t, "nan_in_ild_spread.dat", database(2, 3, poison=(2 + 3 + 6 * 3 + 2, float("nan"))))
    write(t, "infinite_weight.dat", database(2, 3, poison=(2 + 3 + 24 + 1, math.inf)))
    write(t, "frequencies_descending.dat", database(2, 3, freqs=[900.0, 300.0]))
    write(t, "frequencies_equal.dat", database(2, 3, freqs=[300.0, 300.0]))


# --- Folder and file texts ---

def database_paths():
    t = "fuzz_database_paths"
    texts = {
        "host_executable": b"D:\\Audio\\host.exe",
        "folder_trailing_separator": b"E:\\sets\\",
        "setup_file": b"E:\\sets\\SetupTavmir_MIT.dat",
        "dotted_folder": b"E:\\hrtf\\sets.new",
        "relative_folder": b"Database",
        "unix_path": b"/usr/lib/orvane/bin/orvane-host",
        "drive_only": b"C:",
        "dots_and_separators": b"..\\./.x\\y.",
        "long_folder": b"C:\\" + b"a" * 120 + b"\\" + b"b" * 150 + b"\\sets.v2",
        "embedded_nul": b"E:\\sets\x00\\ignored.dat",
    }
    for name, text in texts.items():
        write(t, name + ".txt", text)


# --- Block processing runs ---

def run_header(rate=44100, flags=0, host_block=512, block_size=2200, bands=16, low=80, high=3000,
               sharpness=0.9, frames=2, history=50, gain_exponent=0):
    return (struct.pack("<I", rate - 1000)[:3] + bytes([flags]) +
            struct.pack("<HHBHHB", host_block - 1, block_size, bands, low, high, int(round((sharpness + 0.1) * 200))) +
            bytes([(frames - 1) | ((history - 1) << 2), gain_exponent & 0xFF]))


def noise_pair(count, delay, amplitude, seed):
    """Interleaved left/right int16 noise, the right ear `delay` samples behind."""
    rng = random.Random(seed)
    noise = [int(rng.uniform(-amplitude, amplitude)) for _ in range(count + abs(delay))]
    out = b""
    for n in range(count):
        left = noise[n + max(delay, 0)]
        right = noise[n + max(-delay, 0)]
        out += struct.pack("<hh", max(left, -32767), max(right, -32767))
    return out


def special(value):
    return struct.pack("<h", -32768) + struct.pack("<d", value)


def process_block():
    t = "fuzz_process_block"
    write(t, "defaults_44100.bin", run_header() + noise_pair(700, 11, 8000, 1))
    write(t, "small_frames_8000.bin",
          run_header(rate=8000, host_block=1, block_size=0, bands=4, low=100, high=3900, frames=3, history=4) +
          noise_pair(200, -3, 3000, 2))
    write(t, "spread_fused_path.bin",
          run_header(flags=2 | (3 << 2), host_block=300, bands=9, frames=4, history=8) + noise_pair(500, 5, 12000, 3))
    write(t, "sse2_no_left_output.bin",
          run_header(rate=48000, flags=(1 << 2) | 16, host_block=4096, block_size=700, bands=128, low=20,
                     high=20000, sharpness=0.0, frames=1, history=2) + noise_pair(300, 0, 20000, 4))
    nan, inf = float("nan"), math.inf
    write(t, "non_finite_samples.bin",
          run_header(host_block=441, bands=6, frames=3, history=6) + noise_pair(100, 2, 5000, 5) +
          special(nan) + noise_pair(100, 2, 5000, 6) + special(inf) + special(-inf))
    write(t, "huge_samples_32bit.bin",
          run_header(rate=96000, flags=1, host_block=1000, bands=5, frames=2, history=3, gain_exponent=100) +
          noise_pair(80, 4, 30000, 7) + special(1e300) + special(-1.7e308) + special(5e-324))
    write(t, "clamped_settings.bin",
          run_header(rate=1000, host_block=7, block_size=8192, bands=0, low=0, high=65535, sharpness=1.175,
                     frames=1, history=64, gain_exponent=-20) + noise_pair(64, 1, 32000, 8))


# --- Property changes ---

RATES = [8000, 22050, 44100, 48000, 96000]


def session(rate=44100, format32=False, host_block=512):
    return bytes([RATES.index(rate) | (0x80 if format32 else 0)]) + struct.pack("<H", host_block - 1)


def change(prop, value):
    """PropertyChanged: operation 0, the id, the value in its registered size."""
    return bytes([0, prop & 0xFF]) + value


def i32(value):
    return struct.pack("<i", value)


def f64(value):
    return struct.pack("<d", value)


def text260(value):
    return value.ljust(260, b"\0")[:260]


def get(prop):
    return bytes([7, prop & 0xFF])


PROCESS, START_STOP = bytes([5, 0]), bytes([6])


def property_changed():
    t = "fuzz_property_changed"
    write(t, "settings_at_their_limits.bin", session() +
          change(1, i32(0)) + change(1, i32(500)) + change(2, f64(5.0)) + change(2, f64(5000.0)) +
          change(3, f64(100000.0)) + change(3, f64(50.0)) + change(5, f64(1.5)) + change(5, f64(-0.2)) +
          change(0, i32(100)) + change(12, i32(-5)) + change(12, i32(99)) + change(4, b"\0" * 1024) +
          change(14, b"\0" * 512) + change(99, f64(1.0)) + get(1) + get(4) + get(12))
    write(t, "non_finite_settings.bin", session(rate=8000) +
          change(2, f64(float("nan"))) + change(3, f64(math.inf)) + change(5, f64(float("nan"))) +
          change(3, f64(-math.inf)) + get(2) + get(3))
    write(t, "database_switches.bin", session() +
          change(6, i32(0)) + change(6, i32(2)) + change(6, i32(-1)) + change(6, i32(7)) +
          change(13, text260(b"/nonexistent/folder")) + change(6, i32(1)) + get(14) +
          change(13, text260(b"E:\\sets\\SetupTavmir_MIT.dat")) + get(13) + change(13, b"x" * 260) + get(13))
    write(t, "start_process_stop.bin", session(host_block=1000) + START_STOP + PROCESS * 5 +
          change(0, i32(700)) + PROCESS * 3 + change(6, i32(0)) + START_STOP + PROCESS + change(6, i32(0)) +
          PROCESS * 3)
    bounds = lambda *values: struct.pack("<6d", *values)
    write(t, "graphs_and_bounds.bin", session() +
          change(11, i32(4)) + change(12, i32(0) + i32(1) + i32(-1) + i32(99)) + change(10, bounds(0, 200, -100, 100, 0, 2)) +
          START_STOP + PROCESS * 6 + change(10, bounds(5, 1, 80, -80, 1, 0)) + PROCESS * 2 + START_STOP +
          change(11, i32(99)) + change(10, bounds(float("nan"), math.inf, -math.inf, 0, 0, 1e300)) +
          change(10, bounds(-1e300, -1e300, 0, 0, 0, 0)) + get(10) + get(12) + change(11, i32(0)))
    write(t, "small_blocks_32bit.bin", session(rate=96000, format32=True, host_block=64) + START_STOP +
          change(1, i32(3)) + PROCESS * 40 + change(0, i32(-65536)) + PROCESS * 20 + START_STOP)


# --- Trained model files (dsp/trained_model.h) ---

def fnv1a64(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def model(widths, positions, no_target=1, gate=0.5, weight=0.01, layout=(16000, 32, 160, 320, 16, 35),
          seal=True):
    features = 32 * 35
    out = b"TVMODEL\0" + struct.pack("<I", 1) + struct.pack("<6I", *layout) + struct.pack("<2d", 80.0, 7000.0)
    out += struct.pack("<3I", len(positions), no_target, len(widths) - 1)
    for i in range(len(widths) - 1):
        out += struct.pack("<2I", widths[i], widths[i + 1])
    out += struct.pack("<d", gate) + struct.pack("<%dd" % len(positions), *positions)
    out += struct.pack("<%df" % features, *([0.0] * features)) + struct.pack("<%df" % features, *([1.0] * features))
    rng = random.Random(len(widths) * 100 + len(positions))
    for i in range(len(widths) - 1):
        n = widths[i] * widths[i + 1]
        out += struct.pack("<%df" % n, *[rng.uniform(-weight, weight) for _ in range(n)])
        out += struct.pack("<%df" % widths[i + 1], *([0.1] * widths[i + 1]))
    return out + struct.pack("<Q", fnv1a64(out) if seal else 0)


def trained_model():
    t = "fuzz_trained_model"
    features = 32 * 35
    valid = model([features, 3, 4], [-90.0, 0.0, 90.0])
    write(t, "valid_1120_3_4.tvm", valid)
    write(t, "valid_three_layers.tvm", model([features, 2, 2, 2], [-30.0, 30.0], no_target=0))
    write(t, "valid_large_weights.tvm", model([features, 2, 6], [-90.0, -45.0, 0.0, 45.0, 90.0], weight=1e30))
    write(t, "wrong_checksum.tvm", model([features, 3, 4], [-90.0, 0.0, 90.0], seal=False))
    write(t, "truncated.tvm", valid[:-9])
    write(t, "header_only.tvm", valid[:80])
    write(t, "other_rate.tvm", model([features, 3, 4], [-90.0, 0.0, 90.0], layout=(44100, 32, 160, 320, 16, 35)))
    write(t, "classes_mismatch.tvm", model([features, 3, 3], [-90.0, 0.0, 90.0]))
    write(t, "empty.tvm", b"")


if __name__ == "__main__":
    trained_model()
    feature_reader()
    database_paths()
    process_block()
    property_changed()
