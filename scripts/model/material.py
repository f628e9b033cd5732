"""Training material for the trained localiser: espeak-ng speech rendered by
tavmir-render in random rooms, noise and babble, the features computed by
tavmir-features, and per-frame labels from the dry speech.

Every item is drawn from one seeded generator, so the same seed and amount
give the same material. Voices, sentences and seeds of the accuracy
benchmark's held-out set are never used.
"""
import os
import random
import subprocess
import wave

import numpy as np

import model_file as mf

LANGUAGES = ["en", "en-us", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-us-nyc", "en-gb-x-gbclan",
             "en-gb-x-gbcwmd"]
# espeak-ng voice variants; m5, f4 and f2 are the held-out benchmark's and stay out.
VARIANTS = ["", "m1", "m2", "m3", "m4", "m6", "m7", "m8", "f1", "f3", "f5", "klatt", "klatt2", "klatt3",
            "klatt4", "Alex", "Andy", "Annie", "adam", "anika", "aunty", "belinda", "benjamin", "boris", "caleb",
            "david", "edward", "gustave", "john", "linda", "max", "michel", "norbert", "paul", "pedro", "quincy",
            "rob", "robert", "steph", "travis", "victor", "zac", "grandma", "grandpa", "iven", "whisperf"]
WORDS = ("apple river window green table morning silver garden yellow market ticket window paper engine castle "
         "mountain letter pencil rabbit doctor summer winter station bottle camera forest island jacket kitchen "
         "ladder mirror needle orange pillow planet rocket saddle tunnel valley wagon anchor basket candle dinner "
         "feather guitar hammer insect jungle kettle lemon magnet number ocean parrot puzzle quarter rainbow "
         "shadow spider thunder umbrella velvet whistle yogurt zebra about after again always before behind "
         "between beyond during either enough every later never often perhaps quickly rather really seldom "
         "slowly soon still today together under until usually walk talk bring carry climb dance drive follow "
         "gather happen listen measure notice open paint question remember return shine speak travel wonder "
         "write answer borrow build choose decide explain finish forget gently heavy honest little narrow "
         "quiet rapid simple steady strange sudden tender warm wild young brave clever eager famous fancy "
         "gentle happy jolly lively proud silly tiny witty we they you she he it the a an of to in on at by "
         "with from for and or but so because while when where which who what how is are was were will would "
         "could should might must can has have had do does did not very more most less least much many").split()
SOFA = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
AZIMUTHS = np.arange(-90.0, 90.0 + 1e-9, 5.0)
LABEL_SIGMA_DEG = 4.0
SPEECH_RANGE_DB = 30.0


def random_voice(rng):
    variant = rng.choice(VARIANTS)
    language = rng.choice(LANGUAGES)
    return (language + "+" + variant) if variant else language


def random_text(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words)).capitalize() + "."


def speak(path, voice, text, rng):
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(rng.randint(120, 220)), "-p", str(rng.randint(20, 80)),
                    "-w", path, text], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return data.reshape(-1, channels), rate


def write_wav(path, stereo, rate):
    data = np.clip(np.round(stereo * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def frame_energies(mono, rate, centres):
    """Energy of the dry source over each feature frame (20 ms round its centre)."""
    cumulative = np.concatenate([[0.0], np.cumsum(mono * mono)])
    half = int(round(0.01 * rate))
    idx = np.round(centres * rate).astype(np.int64)
    lo = np.clip(idx - half, 0, len(mono))
    hi = np.clip(idx + half, 0, len(mono))
    return cumulative[hi] - cumulative[lo]


def soft_label(azimuth_deg):
    g = np.exp(-0.5 * ((AZIMUTHS - azimuth_deg) / LABEL_SIGMA_DEG) ** 2)
    return g / g.sum()


def render(build, source, out, options):
    subprocess.run([os.path.join(build, "tavmir-render")] + options + [SOFA, source, out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def room_options(rng, babble):
    """Random shoebox and listener place; None: anechoic. With babble the
    room leaves 2.2 m round the listener for the babble talkers (at 2 m)."""
    if rng.random() < 0.12:
        return None, []
    least = 4.6 if babble else 0.0
    size = [max(least, rng.uniform(3.0, 10.0)), max(least, rng.uniform(2.5, 8.0)), rng.uniform(2.4, 4.0)]
    if babble:
        listener = [rng.uniform(2.25, size[0] - 2.25), rng.uniform(2.25, size[1] - 2.25), rng.uniform(1.1, 1.8)]
    else:
        listener = [rng.uniform(0.25, 0.75) * size[0], rng.uniform(0.3, 0.7) * size[1], rng.uniform(1.1, 1.8)]
    t60 = rng.uniform(0.2, 0.9)
    room = ["--room", ",".join(f"{v:.2f}" for v in size), "--listener", ",".join(f"{v:.2f}" for v in listener),
            "--t60", f"{t60:.2f}"]
    return (size, listener, t60), room


def make_item(job):
    """One item: renders, features and labels. Returns a dict or None."""
    index, seed, build, work, babble_files = job
    rng = random.Random(seed)
    base = os.path.join(work, f"item{index:05d}")
    two_talkers = rng.random() < 0.15
    moving = not two_talkers and rng.random() < 0.1
    kind = rng.choice(["none", "white", "diffuse", "babble", "babble"])
    geometry, room = room_options(rng, kind == "babble")
    if moving:
        # The renderer moves a source only without a room: a synthetic
        # diffuse tail stands in for one, now and then.
        geometry = None
        room = ["--t60", f"{rng.uniform(0.2, 0.8):.2f}", "--drr", f"{rng.uniform(0.0, 10.0):.1f}"] \
            if rng.random() < 0.5 else []
    talkers = 2 if two_talkers else 1
    sources, renders, azimuth_paths = [], [], []
    first_azimuth = None
    for t in range(talkers):
        src = f"{base}-s{t}.wav"
        speak(src, random_voice(rng), random_text(rng, rng.randint(6, 16)), rng)
        sources.append(src)
        if moving:
            path = [rng.uniform(-90, 90) for _ in range(rng.randint(2, 3))]
            az_option = ["--path", ",".join(f"{a:.1f}" for a in path)]
        else:
            while True:
                az = float(rng.choice(AZIMUTHS))
                if first_azimuth is None or abs(az - first_azimuth) >= 20:
                    break
            first_azimuth = az if first_azimuth is None else first_azimuth
            path = [az, az]
            az_option = ["--azimuth", f"{az:g}"]
        azimuth_paths.append(path)
        options = az_option + ["--seed", str(rng.randint(1, 10 ** 6)), "--peak", f"{rng.uniform(-30, -1):.1f}"]
        if geometry is not None:
            options += room + ["--distance", f"{rng.uniform(1.0, 3.0):.2f}"]
        else:
            options += room
        if not two_talkers or t == 0:
            if kind != "none":
                options += ["--snr", f"{rng.uniform(0.0, 20.0):.1f}", "--noise", kind]
                if kind == "babble":
                    options += ["--babble", rng.choice(babble_files), "--talkers", str(rng.randint(3, 8))]
        out = f"{base}-r{t}.wav"
        for _ in range(6):
            try:
                render(build, src, out, options)
                break
            except subprocess.CalledProcessError:
                # The talker would stand outside the room: come closer.
                i = options.index("--distance") if "--distance" in options else -1
                if i < 0:
                    raise
                options[i + 1] = f"{float(options[i + 1]) * 0.6:.2f}"
        else:
            return None
        renders.append(out)
    stereo = []
    for r in renders:
        s, rate = read_wav(r)
        stereo.append(s)
    gains = [1.0] * talkers
    if two_talkers:
        length = max(len(s) for s in stereo)
        stereo = [np.pad(s, ((0, length - len(s)), (0, 0))) for s in stereo]
        rms = [np.sqrt(np.mean(s * s)) + 1e-12 for s in stereo]
        gains = [1.0, rms[0] / rms[1] * 10 ** (rng.uniform(-3, 3) / 20)]
        mix = stereo[0] + gains[1] * stereo[1]
        mix *= 10 ** (rng.uniform(-25, -3) / 20) / (np.abs(mix).max() + 1e-12)
        write_wav(f"{base}-mix.wav", mix, rate)
        feature_input = f"{base}-mix.wav"
    else:
        feature_input = renders[0]
    feat_path = f"{base}.feat"
    subprocess.run([os.path.join(build, "tavmir-features"), feature_input, feat_path], check=True)
    centres, levels, features = mf.read_features(feat_path)
    labels = np.zeros((len(centres), len(AZIMUTHS) + 1), dtype=np.float32)
    weight = np.zeros((talkers, len(centres)))
    active = np.zeros((talkers, len(centres)), dtype=bool)
    for t in range(talkers):
        dry, dry_rate = read_wav(sources[t])
        dry = dry[:, 0]
        e = frame_energies(dry, dry_rate, centres)
        loudest = e.max() + 1e-30
        active[t] = 10 * np.log10(e / loudest + 1e-30) >= -SPEECH_RANGE_DB
        weight[t] = e * gains[t] ** 2 * active[t]
        duration = len(dry) / dry_rate
        path = azimuth_paths[t]
        for k in np.nonzero(active[t])[0]:
            fraction = min(1.0, centres[k] / duration)
            seg = fraction * (len(path) - 1)
            j = min(int(seg), len(path) - 2)
            az = path[j] + (path[j + 1] - path[j]) * (seg - j)
            labels[k, :-1] += weight[t, k] * soft_label(az)
    total = weight.sum(0)
    has = total > 0
    labels[has, :-1] /= total[has, None]
    labels[~has, -1] = 1.0
    for f in sources + renders + ([f"{base}-mix.wav"] if two_talkers else []) + [feat_path]:
        os.remove(f)
    return {"features": features.astype(np.float16), "labels": labels, "talkers": talkers, "moving": moving,
            "room": geometry is not None}


def make_babble(job):
    index, seed, work = job
    rng = random.Random(seed)
    path = os.path.join(work, f"babble{index:03d}.wav")
    speak(path, random_voice(rng), " ".join(random_text(rng, rng.randint(10, 16)) for _ in range(4)), rng)
    return path
