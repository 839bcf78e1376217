"""The validation's figures: the released queue's saturation flow per
model, the lane drop's capacity by share per model against the
literature's curves, and the ring's fundamental diagram per model."""

from __future__ import annotations

import os
from typing import Any, Dict, List

from ..bridge.models import LABELS
from ..outputs.drawing import pyplot, save
from .battery import (DROP_BY_SHARE, DROP_SHARE_1, HCM_BASE, HCM_CAV, MODELS, RELEASE_EXPERIMENT,
                      SHLADOVER_ACC, SHLADOVER_CACC)

_COLOURS = {"krauss": "black", "idm": "tab:purple", "acc-sumo": "tab:orange",
            "acc": "tab:red", "cacc-sumo": "tab:cyan", "cacc": "tab:blue"}
_STYLES = {"krauss": "-", "idm": "-", "acc-sumo": "--", "acc": "-", "cacc-sumo": "--",
           "cacc": "-"}


def _errors(points: List[Dict[str, Any]]) -> List[List[float]]:
    low = [m["mean"] - m["ci95"][0] if m["ci95"] else 0.0 for m in points]
    high = [m["ci95"][1] - m["mean"] if m["ci95"] else 0.0 for m in points]
    return [low, high]


def _lane_drop(path: str, results: List[Dict[str, Any]]) -> None:
    plt = pyplot()
    figure, ax = plt.subplots(figsize=(8.5, 6.5))
    try:
        shares = [i / 20 for i in range(21)]
        ax.plot(shares, [HCM_BASE * _cav(s) for s in shares], color="0.6", lw=3, alpha=0.5,
                label="HCM 7th ed.: 2,400 × CAV factor")
        xs, ys = zip(*SHLADOVER_CACC)
        ax.plot(xs, ys, color="0.3", lw=1, ls=":", marker="s", ms=3,
                label="Shladover et al. (2012): CACC share (recalled)")
        ax.axhline(SHLADOVER_ACC, color="0.3", lw=1, ls="-.",
                   label="Shladover et al. (2012): ACC (recalled)")
        drop = [r for r in results if r["experiment"] in (DROP_SHARE_1, DROP_BY_SHARE)
                and r["measured"]["mean"] is not None]
        # share 0: the same Krauss runs for every model
        start = [r for r in drop if r["share"] == 0.0]
        for model in MODELS:
            mine = [r for r in drop if r["model"] == model]
            if mine and not any(r["share"] == 0.0 for r in mine):
                mine += start
            if not mine:
                continue
            mine.sort(key=lambda r: float(r["share"]))
            measured = [r["measured"] for r in mine]
            ax.errorbar([r["share"] for r in mine], [m["mean"] for m in measured],
                        yerr=_errors(measured), color=_COLOURS[model], ls=_STYLES[model],
                        marker="o", ms=4, capsize=3, label=LABELS[model])
        ax.set_xlabel("connected share asked (the rest Krauss)")
        ax.set_ylabel("discharge past the drop, veh/h on its one lane")
        ax.set_ylim(bottom=0)
        ax.set_xlim(-0.03, 1.03)
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=3)
        ax.set_title("lane drop, no control: capacity by share and model,\n"
                     "mean and 95 % interval over the seeds, against the literature",
                     fontsize="medium")
        figure.tight_layout()
        save(figure, path)
    finally:
        plt.close(figure)


def _cav(share: float) -> float:
    for (x0, y0), (x1, y1) in zip(HCM_CAV, HCM_CAV[1:]):
        if x0 <= share <= x1:
            return y0 + (y1 - y0) * (share - x0) / (x1 - x0)
    return HCM_CAV[-1][1]


def _diagram(path: str, points: List[Dict[str, Any]], results: List[Dict[str, Any]]) -> None:
    plt = pyplot()
    figure, ax = plt.subplots(figsize=(8.5, 5.5))
    try:
        for model in MODELS:
            mine = [p for p in points if p["model"] == model and p["flow"]["mean"] is not None
                    and p["density"] is not None]
            if not mine:
                continue
            ax.plot([p["density"] for p in mine], [p["flow"]["mean"] for p in mine],
                    color=_COLOURS[model], ls=_STYLES[model], marker="o", ms=4,
                    label=LABELS[model])
        ax.axhline(HCM_BASE, color="0.6", lw=3, alpha=0.5, label="HCM base capacity 2,400")
        ax.axhline(HCM_BASE * 1.33, color="0.6", lw=1, ls="--", label="HCM × 1.33 (all CAV)")
        ax.set_xlabel("density, vehicles per km of the ring's one lane")
        ax.set_ylabel("flow, veh/h on the one lane (Edie's, over the ring)")
        ax.set_xlim(left=0)
        ax.set_ylim(bottom=0)
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small", loc="upper right", ncol=2)
        ax.set_title("single-lane ring, vehicles placed at each density, every vehicle of "
                     "the model:\nthe fundamental diagram after a settle time (means over the "
                     "seeds; both CACCs coincide)", fontsize="medium")
        figure.tight_layout()
        save(figure, path)
    finally:
        plt.close(figure)


def _released(path: str, results: List[Dict[str, Any]]) -> None:
    plt = pyplot()
    figure, ax = plt.subplots(figsize=(8.5, 5.0))
    try:
        mine = [r for r in results if r["experiment"] == RELEASE_EXPERIMENT
                and r["measured"]["mean"] is not None]
        xs = list(range(len(mine)))
        measured = [r["measured"] for r in mine]
        ax.bar(xs, [m["mean"] for m in measured], yerr=_errors(measured), capsize=4,
               color=[_COLOURS[r["model"]] for r in mine], alpha=0.8,
               label="this battery: past the stop line, from the 5th vehicle")
        plain = [(x, r["plain_sumo"]) for x, r in zip(xs, mine) if r.get("plain_sumo")]
        if plain:
            ax.plot([x for x, _ in plain], [v for _, v in plain], "kD", ms=6,
                    label="plain SUMO 1.15 (shared notes: 100 m past, vehicles 11-65)")
        ax.axhline(HCM_BASE, color="0.6", lw=3, alpha=0.5, label="HCM base capacity 2,400")
        ax.set_xticks(xs)
        ax.set_xticklabels([LABELS[r["model"]].replace(" (", "\n(") for r in mine],
                           fontsize="small")
        ax.set_ylabel("saturation flow, veh/h on the one lane")
        ax.set_ylim(bottom=0)
        ax.grid(alpha=0.3, axis="y")
        ax.legend(fontsize="small", loc="upper left")
        ax.set_title("a single-lane standing queue released: its saturation flow by model,\n"
                     "mean and 95 % interval over the seeds", fontsize="medium")
        figure.tight_layout()
        save(figure, path)
    finally:
        plt.close(figure)


def draw(out: str, found: Dict[str, Any]) -> List[str]:
    from .report import DIAGRAM_PLOT, DROP_PLOT, RELEASE_PLOT
    paths = [os.path.join(out, RELEASE_PLOT), os.path.join(out, DROP_PLOT),
             os.path.join(out, DIAGRAM_PLOT)]
    _released(paths[0], found["results"])
    _lane_drop(paths[1], found["results"])
    _diagram(paths[2], found["diagram"], found["results"])
    return paths
