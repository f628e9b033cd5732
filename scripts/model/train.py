"""Trains the trained localiser's model on material rendered here and writes
the model file and its manifest. Run through scripts/train-model.sh."""
import argparse
import json
import multiprocessing
import os
import random
import subprocess
import time

import numpy as np

import material
import model_file as mf

SCRIPT_VERSION = 2


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--work", required=True)
    p.add_argument("--items", type=int, default=2400)
    p.add_argument("--babble", type=int, default=24)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--epochs", type=int, default=6)
    p.add_argument("--hidden", default="192,128")
    p.add_argument("--coverage", type=float, default=0.9,
                   help="share of the validation speech frames the no-target gate lets through")
    p.add_argument("--out", required=True)
    p.add_argument("--manifest", required=True)
    return p.parse_args()


def make_material(args):
    rng = random.Random(args.seed)
    with multiprocessing.Pool(args.jobs) as pool:
        babble = pool.map(material.make_babble,
                          [(i, rng.randint(1, 10 ** 9), args.work) for i in range(args.babble)])
        jobs = [(i, rng.randint(1, 10 ** 9), args.build, args.work, babble) for i in range(args.items)]
        items = pool.map(material.make_item, jobs, chunksize=4)
    for b in babble:
        os.remove(b)
    return items


def evaluate(net, torch, x, y, gate=None):
    """Within-10 share of speech frames (argmax), target probabilities, and the frames' truth."""
    with torch.no_grad():
        p = torch.softmax(net(x), dim=1).numpy()
    y = y.numpy()
    speech = y[:, -1] < 0.5
    truth = material.AZIMUTHS[np.argmax(y[:, :-1], axis=1)]
    guess = material.AZIMUTHS[np.argmax(p[:, :-1], axis=1)]
    target_probability = 1.0 - p[:, -1]
    return speech, np.abs(truth - guess) <= 10.0, target_probability


def main():
    args = parse()
    import torch

    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    torch.set_num_threads(args.jobs)
    started = time.time()
    # The source the material and features come from: the commit at the start.
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    items = [i for i in make_material(args) if i is not None]
    rendered = time.time()
    # Validation: every tenth item, never trained on.
    train = [it for k, it in enumerate(items) if k % 10 != 0]
    valid = [it for k, it in enumerate(items) if k % 10 == 0]

    def stack(part):
        x = np.concatenate([it["features"] for it in part]).astype(np.float32)
        y = np.concatenate([it["labels"] for it in part])
        return x, y

    xt, yt = stack(train)
    xv, yv = stack(valid)
    mean = xt.mean(0)
    scale = 1.0 / (xt.std(0) + 1e-3)
    for x in (xt, xv):
        x -= mean
        x *= scale
    xt = torch.from_numpy(xt)
    xv = torch.from_numpy(xv)
    yt = torch.from_numpy(yt)
    yv = torch.from_numpy(yv)

    widths = [mf.FEATURE_COUNT] + [int(w) for w in args.hidden.split(",")] + [len(material.AZIMUTHS) + 1]
    layers = []
    for i in range(len(widths) - 1):
        layers.append(torch.nn.Linear(widths[i], widths[i + 1]))
        if i + 2 < len(widths):
            layers += [torch.nn.ReLU(), torch.nn.Dropout(0.1)]
    net = torch.nn.Sequential(*layers)
    optimiser = torch.optim.Adam(net.parameters(), lr=1e-3, weight_decay=1e-5)
    batch = 1024
    steps = args.epochs * ((len(xt) + batch - 1) // batch)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=2e-3, total_steps=steps)
    history = []
    for epoch in range(args.epochs):
        net.train()
        order = torch.randperm(len(xt))
        total = 0.0
        for start in range(0, len(xt), batch):
            idx = order[start:start + batch]
            logits = net(xt[idx])
            loss = -(yt[idx] * torch.log_softmax(logits, dim=1)).sum(1).mean()
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(idx)
        net.eval()
        speech, within, _ = evaluate(net, torch, xv, yv)
        history.append({"epoch": epoch + 1, "train_loss": total / len(xt),
                        "valid_within10": float(within[speech].mean())})
        print(f"epoch {epoch + 1}: loss {total / len(xt):.4f}, validation within 10 deg "
              f"{100 * within[speech].mean():.1f} %", flush=True)

    net.eval()
    speech, within, target_probability = evaluate(net, torch, xv, yv)
    # The no-target gate: the target probability that lets the chosen share
    # of the validation speech frames through.
    gate = float(np.quantile(target_probability[speech], 1.0 - args.coverage))
    passed = speech & (target_probability >= gate)
    pause_passed = (~speech) & (target_probability >= gate)
    linear = [m for m in net if isinstance(m, torch.nn.Linear)]
    mf.write_model(args.out, material.AZIMUTHS, True, gate, mean, scale,
                   [(m.weight.detach().numpy().T.astype(np.float32), m.bias.detach().numpy()) for m in linear])
    manifest = {
        "script_version": SCRIPT_VERSION,
        "source_commit": commit,
        "seed": args.seed,
        "items": args.items,
        "items_made": len(items),
        "babble_recordings": args.babble,
        "two_talker_items": sum(1 for it in items if it["talkers"] == 2),
        "moving_items": sum(1 for it in items if it["moving"]),
        "room_items": sum(1 for it in items if it["room"]),
        "train_frames": int(len(xt)),
        "validation_frames": int(len(xv)),
        "validation_split": "every tenth item",
        "layers": widths,
        "epochs": args.epochs,
        "threads": args.jobs,
        "render_seconds": round(rendered - started, 1),
        "train_seconds": round(time.time() - rendered, 1),
        "gate": gate,
        "validation": {
            "speech_frames_within10_all": float(within[speech].mean()),
            "speech_frames_passing_gate": float(passed.sum() / max(1, speech.sum())),
            "within10_of_passing": float(within[passed].mean()),
            "pause_frames_passing_gate": float(pause_passed.sum() / max(1, (~speech).sum())),
        },
        "history": history,
    }
    with open(args.manifest, "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    print(json.dumps(manifest["validation"], indent=2))


if __name__ == "__main__":
    main()
