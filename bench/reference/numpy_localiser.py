#!/usr/bin/python3
"""Independent numpy/scipy localiser, for speed and agreement comparisons only.

A second, straightforward implementation of tavmir-localise's analysis at its
defaults (2200-sample frames, 16 ERB-spaced gammatone bands from 80 to
3000 Hz, sharpness 0.9, plain cues), written from the analysis' description
and sharing no code with the product. The band filters run as whole-signal
scipy.signal.sosfilt passes; the event tracker runs one numpy step per
sample position, across all frames of a band at once; the segment, crossing
and matching work is vectorised over all events of a band.

Usage: numpy_localiser.py [--bands N] [--low HZ] [--high HZ] [--block-size N]
                          [--sharpness X] [--csv FILE] DATABASE INPUT.wav
Prints the frame count and the most frequent azimuth; --csv writes
frame,azimuth_deg,peak (azimuth empty when the frame learned nothing).
"""
import argparse
import struct
import sys

import numpy as np
from scipy.signal import sosfilt

EAR_Q = 9.26449
MIN_BANDWIDTH_HZ = 24.7
PEAK_RESTART_FACTOR = 1.07
DECAY_KEEP = 0.9944444444444445
DECAY_TAKE = 0.005555555555555556
MAX_ITD_SECONDS = 0.0009
SCORE_SCALE = 100000000.0
FULL_SCALE = 32768.0


def read_wav(path):
    """Returns (rate, left, right) as float64 with full scale 1."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a RIFF/WAVE file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:
                code = struct.unpack_from("<H", body, 24)[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    code, channels, rate, bits = fmt
    if channels != 2:
        sys.exit(f"{path}: {channels} channels, two needed")
    if code == 1 and bits == 16:
        x = np.frombuffer(samples, "<i2", len(samples) // 2).astype(np.float64) / 32768.0
    elif code == 1 and bits == 32:
        x = np.frombuffer(samples, "<i4", len(samples) // 4).astype(np.float64) / 2147483648.0
    elif code == 1 and bits == 24:
        raw = np.frombuffer(samples, np.uint8, len(samples) // 3 * 3).reshape(-1, 3).astype(np.int32)
        v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.float64) / 8388608.0
    elif code == 3 and bits in (32, 64):
        x = np.frombuffer(samples, "<f4" if bits == 32 else "<f8", len(samples) // (bits // 8)).astype(np.float64)
    else:
        sys.exit(f"{path}: sample format {code}/{bits} bits not read")
    x = x[: len(x) // 2 * 2].reshape(-1, 2)
    return rate, x[:, 0].copy(), x[:, 1].copy()


def read_database(path):
    with open(path, "rb") as f:
        data = f.read()
    n, m = struct.unpack_from("<ii", data, 0)
    if n <= 0 or m < 2 or len(data) < 8 + 24 * n + 8 * m + 32 * m * n:
        sys.exit(f"{path}: not a usable feature database")
    values = np.frombuffer(data, "<f8", 3 * n + m + 4 * m * n, 8)
    at = 0

    def take(count, shape=None):
        nonlocal at
        block = values[at:at + count]
        at += count
        return block.reshape(shape) if shape else block

    db = {"freqs": take(n), "positions": take(m)}
    for name in ("itd_mean", "itd_spread", "ild_mean", "ild_spread"):
        db[name] = take(m * n, (m, n))
    db["itd_weight"] = take(n)
    db["ild_weight"] = take(n)
    return db


def centre_frequencies(low_hz, high_hz, bands):
    c = EAR_Q * MIN_BANDWIDTH_HZ
    i = np.arange(1, bands + 1)
    f = -c + (high_hz + c) * np.exp(i * (np.log(low_hz + c) - np.log(high_hz + c)) / bands)
    return f[::-1].copy()


def gammatone_sos(cf, rate):
    t = 1.0 / rate
    erb = cf / EAR_Q + MIN_BANDWIDTH_HZ
    b = 2.0 * np.pi * 1.019 * erb
    w = 2.0 * np.pi * cf * t
    e = np.exp(b * t)
    a1, a2 = -2.0 * np.cos(w) / e, np.exp(-2.0 * b * t)
    c = 2.0 * t * np.cos(w) / e
    p = 2.0 * t * np.sqrt(3.0 + 2.0 ** 1.5) * np.sin(w) / e
    q = 2.0 * t * np.sqrt(3.0 - 2.0 ** 1.5) * np.sin(w) / e
    middles = [-(c + p) / 2, -(c - p) / 2, -(c + q) / 2, -(c - q) / 2]
    sos = np.array([[t, mk, 0.0, 1.0, a1, a2] for mk in middles])
    z = np.exp(1j * w)
    response = np.prod((sos[:, 0] + sos[:, 1] / z) / (1.0 + a1 / z + a2 / z ** 2))
    sos[0, :2] /= abs(response)
    return sos


def envelope_sos(cf, rate):
    k = 2.0 * np.tan(np.pi * cf / rate)
    rows = []
    for section in range(1, 5):
        cos_theta = np.cos((2 * section + 7) * np.pi / 16)
        a0 = k * k - 4 * k * cos_theta + 4
        rows.append(np.array([k * k, 2 * k * k, k * k, a0, 2 * k * k - 8, k * k + 4 * k * cos_theta + 4]) / a0)
    return np.array(rows)


def find_events(env):
    """env: (frames, F). Returns a boolean (frames, F) mask of event indices."""
    frames, length = env.shape
    lanes = np.arange(frames)
    events = np.zeros(env.shape, bool)
    track_prev = np.zeros(frames)
    restart = np.zeros(frames, np.int64)
    track_at_restart = np.zeros(frames)  # t[r]; t[0] = 0
    for i in range(1, length):
        e, e_prev = env[:, i], env[:, i - 1]
        rising = e >= track_prev
        decaying = ~rising & (e_prev < track_prev)
        turned = ~rising & ~decaying
        track = np.where(rising, e, np.where(decaying, DECAY_KEEP * track_prev + DECAY_TAKE * e,
                                             PEAK_RESTART_FACTOR * e))
        if turned.any():
            lower = turned & (track < track_at_restart) & (restart != 0)
            events[lanes[lower], restart[lower]] = True
            restart = np.where(turned, i, restart)
            track_at_restart = np.where(turned, track, track_at_restart)
        track_prev = track
    events[lanes, restart] = True
    return events


def padded_crossings(segments, rate):
    """Upward zero-crossing times per row, padded with +inf; and their counts."""
    before, after = segments[:, :-1], segments[:, 1:]
    upward = (before < 0) & (after > 0)
    counts = upward.sum(axis=1)
    width = max(int(counts.max()) if counts.size else 0, 1)
    rows, cols = np.nonzero(upward)
    i = cols + 1
    with np.errstate(divide="ignore", invalid="ignore"):
        times = (i - after[rows, cols] / (after[rows, cols] - before[rows, cols])) / rate
    rank = np.cumsum(upward, axis=1)[rows, cols] - 1
    padded = np.full((segments.shape[0], width), np.inf)
    padded[rows, rank] = times
    return padded, counts


def event_itds(left_seg, right_seg, rate):
    left, n_left = padded_crossings(left_seg, rate)
    right, n_right = padded_crossings(right_seg, rate)
    # j per left crossing: how many right crossings come before it
    j = (right[:, None, :] < left[:, :, None]).sum(axis=2)
    last = np.maximum(n_right - 1, 0)[:, None]
    earlier = np.take_along_axis(right, np.where(j > 0, j - 1, 0), axis=1)
    later = np.take_along_axis(right, np.minimum(j, last), axis=1)
    with np.errstate(invalid="ignore"):
        d1, d2 = left - earlier, left - later
        d = np.where(np.abs(d2) <= np.abs(d1), d2, d1)
        valid = np.isfinite(left) & (np.abs(d) < MAX_ITD_SECONDS) & (n_right > 0)[:, None]
    total = np.where(valid, d, 0.0).sum(axis=1)
    count = valid.sum(axis=1)
    return np.where(count > 0, total / np.maximum(count, 1), 0.0), count > 0


def event_ilds(left_seg, right_seg):
    el = (left_seg * left_seg).sum(axis=1)
    er = (right_seg * right_seg).sum(axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(el == 0, 0.0, 10.0 * np.log10(er / el))


def band_features(left, right, tails_left, tails_right, cf, rate, frame_length, segment_length, tail_length):
    """Per analysed frame of one band: ITD (s), ILD (dB) and power.

    left, right: the analysed frames of the band's input, joined (frames*F);
    tails_*: {analysed frame: H samples} for frames whose tail is not the
    band's own previous samples."""
    band_left = sosfilt(gammatone_sos(cf, rate), left)
    band_right = sosfilt(gammatone_sos(cf, rate), right)
    env = sosfilt(envelope_sos(cf, rate), np.abs(band_left))
    frames = len(left) // frame_length
    events = find_events(env.reshape(frames, frame_length))
    frame_of_event, index = np.nonzero(events)

    def segments(band, own_tails):
        # a segment starts H samples before its event; before the frame it
        # reads the previous analysed frame's samples (zeros before the
        # first), or the tail given for that frame
        padded = np.concatenate([np.zeros(tail_length), band])
        starts = frame_of_event * frame_length + index
        seg = padded[starts[:, None] + np.arange(segment_length)]
        for j, tail in own_tails.items():
            rows = np.nonzero((frame_of_event == j) & (index < tail_length))[0]
            if rows.size:
                ext = np.concatenate([tail, band[j * frame_length:(j + 1) * frame_length]])
                seg[rows] = ext[index[rows, None] + np.arange(segment_length)]
        return seg

    seg_left = segments(band_left, tails_left)
    seg_right = segments(band_right, tails_right)

    itd, matched = event_itds(seg_left, seg_right, rate)
    ild = event_ilds(seg_left, seg_right)
    per_frame = np.bincount(frame_of_event, minlength=frames)
    with np.errstate(invalid="ignore"):
        # as the product does: an event without a matched crossing pair
        # stays out of the ITD mean; a band without any has no ITD (NaN)
        itd_frame = np.bincount(frame_of_event, itd * matched, frames) / np.bincount(
            frame_of_event, matched, frames)
        ild_frame = np.bincount(frame_of_event, ild, frames) / per_frame
    bl = band_left.reshape(frames, frame_length)
    br = band_right.reshape(frames, frame_length)
    power = np.maximum((bl * bl).sum(axis=1), (br * br).sum(axis=1)) / frame_length
    return itd_frame, ild_frame, power, band_left, band_right


def database_band(freqs, cf, start):
    k = next((i for i in range(start, len(freqs)) if freqs[i] >= cf), len(freqs) - 1)
    if k > 0 and (cf - freqs[k - 1]) / (freqs[k] - freqs[k - 1]) < 0.5:
        k -= 1
    return k


def localise(rate, left, right, db, bands, low_hz, high_hz, frame_length, sharpness):
    segment_length = max(int(np.ceil(0.01 * rate)), 1)
    tail_length = max(int(np.ceil(0.013 * rate)), 1)
    frame_length = max(frame_length, tail_length)
    total_frames = len(left) // frame_length
    fl = left[: total_frames * frame_length].reshape(total_frames, frame_length)
    fr = right[: total_frames * frame_length].reshape(total_frames, frame_length)
    threshold = 2.0 / FULL_SCALE
    analysed = (np.abs(fl.sum(axis=1)) > threshold) | (np.abs(fr.sum(axis=1)) > threshold)
    order = np.nonzero(analysed)[0]
    cfs = centre_frequencies(low_hz, high_hz, bands)

    # an analysed frame after a silent one sees, in every band, the tails the
    # silent frame copied: the last band's output of the last analysed frame
    after_gap = [j for j in range(1, len(order)) if order[j] != order[j - 1] + 1]
    features = [None] * bands
    # first pass: the last band, whose outputs give the gap tails
    itd_last = band_features(fl[order].ravel(), fr[order].ravel(), {}, {}, cfs[-1], rate,
                             frame_length, segment_length, tail_length)
    last_band_left, last_band_right = itd_last[3], itd_last[4]

    def gap_tails(band):
        return {j: band[j * frame_length - tail_length:j * frame_length] for j in after_gap}

    tails_left, tails_right = gap_tails(last_band_left), gap_tails(last_band_right)
    for b in range(bands):
        if b == bands - 1:  # its gap tails are its own samples
            features[b] = itd_last[:3]
        else:
            features[b] = band_features(fl[order].ravel(), fr[order].ravel(), tails_left, tails_right, cfs[b],
                                        rate, frame_length, segment_length, tail_length)[:3]

    positions = db["itd_mean"].shape[0]
    probability = np.zeros(positions)
    azimuth = np.full(total_frames, np.nan)
    peak = np.full(total_frames, np.nan)
    scale = 2.0 / bands
    ks = []
    start = 0
    for cf in cfs:
        start = database_band(db["freqs"], cf, start)
        ks.append(start)
    analysed_row = {frame: row for row, frame in enumerate(order)}
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        for frame in range(total_frames):
            broadband = np.zeros(positions)
            learned = False
            row = analysed_row.get(frame)
            for b in range(bands):
                if row is not None:
                    itd, ild, power = (features[b][0][row], features[b][1][row], features[b][2][row])
                    k = ks[b]
                    itd_spread, ild_spread = db["itd_spread"][:, k], db["ild_spread"][:, k]
                    itd_term = np.where((itd_spread == 0) | np.isnan(itd), 0.0, SCORE_SCALE * power * db["itd_weight"][k]
                                        * np.exp(-(itd - db["itd_mean"][:, k]) ** 2 / itd_spread))
                    ild_term = np.where(ild_spread == 0, 0.0, SCORE_SCALE * power * db["ild_weight"][k]
                                        * np.exp(-(ild - db["ild_mean"][:, k]) ** 2 / ild_spread))
                    score = itd_term + ild_term
                    best = score.max()
                    if best > 1:
                        probability = np.maximum(0.5 * np.exp((score - best) / sharpness), 0.000001)
                        learned = True
                probability = probability * scale
                broadband += probability
            if learned:
                p = int(np.argmax(broadband))
                azimuth[frame] = -90.0 + 180.0 * p / (positions - 1)
                peak[frame] = broadband[p]
    return frame_length, azimuth, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bands", type=int, default=16)
    parser.add_argument("--low", type=float, default=80.0)
    parser.add_argument("--high", type=float, default=3000.0)
    parser.add_argument("--block-size", type=int, default=2200)
    parser.add_argument("--sharpness", type=float, default=0.9)
    parser.add_argument("--csv")
    parser.add_argument("database")
    parser.add_argument("input")
    args = parser.parse_args()
    rate, left, right = read_wav(args.input)
    db = read_database(args.database)
    frame_length, azimuth, peak = localise(rate, left, right, db, args.bands, args.low, args.high,
                                           args.block_size, args.sharpness)
    if args.csv:
        with open(args.csv, "w") as out:
            out.write("frame,azimuth_deg,peak\n")
            for frame, (a, p) in enumerate(zip(azimuth, peak)):
                out.write(f"{frame},{'' if np.isnan(a) else f'{a:.3f}'},{'' if np.isnan(p) else f'{p:.9f}'}\n")
    known = azimuth[~np.isnan(azimuth)]
    if known.size:
        values, counts = np.unique(known, return_counts=True)
        best = int(np.argmax(counts))
        print(f"frames {len(azimuth)}, with an estimate {known.size}; most frequent azimuth "
              f"{values[best]:.1f} deg ({100.0 * counts[best] / known.size:.1f} %)")
    else:
        print(f"frames {len(azimuth)}, none with an estimate")


if __name__ == "__main__":
    main()
