"""One run of the road with korrin in control (or without, for
comparison): the driving script, its step table and its summary."""

from __future__ import annotations

import contextlib
import io
import math
import os
import sys
import time
from dataclasses import asdict, dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

import korrin

from . import files, open_road

ATTRIBUTES = ("Lane", "No", "VehType", "DesLane", "DesSpeed", "FollowDist",
              "LeadTargNo", "LeadTargType", "Pos")
STEP_COLUMNS = ("time_s", "vehicles", "platoons", "intensity",
                "intensity_more_2veh", "sent_left", "sent_right",
                "speeds_advised", "skipped")
CONNECTED = "630"
_LEFT = "LLLLLLLLLLLLLL\n"
_RIGHT = "RRRRRRRRRRRRRR\n"
_ADVISED = "........speed_add:"


@dataclass
class Parameters:
    duration: float = 300.0
    share: float = 0.5
    seed: int = 1
    flow: float = 1800.0
    length: float = 2000.0
    step_length: float = 0.1
    interval: float = 60.0
    control_every: int = 1
    control: bool = True


def check(p: Parameters) -> None:
    """ValueError for parameters that make no run."""
    for name in ("duration", "share", "flow", "length", "step_length", "interval"):
        value = getattr(p, name)
        if not math.isfinite(value):
            raise ValueError("%s must be a finite number" % name)
    if p.duration <= 0:
        raise ValueError("the duration must be positive")
    if not 0 <= p.share <= 1:
        raise ValueError("the share must lie between 0 and 1, not %g" % p.share)
    if p.seed < 0:
        raise ValueError("the seed must not be negative")
    if p.flow < 0:
        raise ValueError("the flow must not be negative")
    if p.length < 100:
        raise ValueError("the road must be at least 100 m long")
    if not 0.001 <= p.step_length <= 1:
        raise ValueError("the step length must lie between 0.001 and 1 s")
    if p.interval < p.step_length:
        raise ValueError("the interval must be at least one step long")
    if p.control_every < 1:
        raise ValueError("--control-every must be at least 1")


def platoons(types: Sequence[str], lanes: Sequence[str], positions: Sequence[float]
             ) -> Tuple[int, Any, Any]:
    """The platoons among the vehicles of lanes "1" and "2" (runs of
    consecutive connected vehicles in a lane), their mean size and the share
    of platoons of more than one vehicle; both statistics are the int 0 where
    there is no platoon, as korrin gives them."""
    sizes: List[int] = []
    for lane in ("1", "2"):
        order = sorted((pos, t) for pos, t, l in zip(positions, types, lanes) if l == lane)
        run = 0
        for _, veh_type in order:
            if veh_type == CONNECTED:
                run += 1
            elif run:
                sizes.append(run)
                run = 0
        if run:
            sizes.append(run)
    if not sizes:
        return 0, 0, 0
    return len(sizes), sum(sizes) / len(sizes), sum(1 for s in sizes if s > 1) / len(sizes)


def build_inputs(Vissim: Any, pandas: Any) -> Tuple[List[Any], Any]:
    """The attribute rows and the vehicle table, as a commercial-simulator
    script builds them."""
    import numpy
    vehsAttributes = korrin.toList(Vissim.Net.Vehicles.GetMultipleAttributes(ATTRIBUTES))
    links, lanes = [], []
    for row in vehsAttributes:
        link, lane = row[0].split("-")
        links.append(int(link))
        lanes.append(lane)
    # Typed columns spare pandas the inference from lists.
    df_veh_infor = pandas.DataFrame({
        "No": numpy.array([row[1] for row in vehsAttributes], dtype=numpy.int64),
        "VehType": numpy.array([row[2] for row in vehsAttributes], dtype=object),
        "Lane": numpy.array(lanes, dtype=object),
        "Link": numpy.array(links, dtype=numpy.int64),
        "Pos": numpy.array([row[8] for row in vehsAttributes], dtype=numpy.float64),
    }, copy=False)
    return vehsAttributes, df_veh_infor


@dataclass
class Timing:
    inputs_s: float = 0.0     # GetMultipleAttributes, toList, the DataFrame
    korrin_s: float = 0.0     # korrin.korrin, with the object-model calls it makes
    stepping_s: float = 0.0   # korrin.run_time: SUMO's steps and the bridge's
    sumo_step_s: float = 0.0  # of which SUMO's own simulationStep


def execute(p: Parameters, out: str, progress: bool = False) -> Dict[str, Any]:
    """Runs the road and writes steps.csv, summary.json, korrin.log and
    plot.png into `out`; returns the summary."""
    log = io.StringIO()
    summary, rows = simulate(p, log, progress)
    files.write_csv(os.path.join(out, "steps.csv"), STEP_COLUMNS, rows)
    files.write_text(os.path.join(out, "korrin.log"), log.getvalue())
    files.write_json(os.path.join(out, "summary.json"), summary)
    from . import plots
    plots.write_run_plot(os.path.join(out, "plot.png"), rows, summary)
    return summary


def summarise(p: Parameters) -> Dict[str, Any]:
    """One run, its summary only: what a sweep's task returns."""
    return simulate(p, None)[0]


def simulate(p: Parameters, log: Optional[io.StringIO], progress: bool = False
             ) -> Tuple[Dict[str, Any], List[List[Any]]]:
    """Runs the road: the summary and the step table; korrin's console lines
    go to `log` (or nowhere)."""
    import pandas

    started = time.perf_counter()
    total_steps = max(1, int(round(p.duration / p.step_length)))
    rows: List[List[Any]] = []
    console = io.StringIO()
    timing = Timing()
    bar = _progress(total_steps, progress)
    with open_road(seed=p.seed, flow=p.flow, share=p.share, length=p.length,
                   step_length=p.step_length, interval=p.interval) as Vissim:
        korrin.change_rate(Vissim, p.share)
        done = 0
        while done < total_steps:
            rows.append(_control_step(Vissim, p, pandas, console, log, timing))
            n = min(p.control_every, total_steps - done)
            t = time.perf_counter()
            korrin.run_time(n, Vissim)
            timing.stepping_s += time.perf_counter() - t
            done += n
            if bar is not None:
                bar.update(n)
        if bar is not None:
            bar.close()
        timing.sumo_step_s = Vissim.road.sumo_seconds
        intervals = _intervals(Vissim, p, total_steps)
    return _summary(p, rows, intervals, timing, time.perf_counter() - started), rows


def _progress(total: int, wanted: bool) -> Optional[Any]:
    if not wanted:
        return None
    from tqdm import tqdm
    return tqdm(total=total, unit="step", file=sys.stderr, leave=False,
                disable=not sys.stderr.isatty())


def _control_step(Vissim: Any, p: Parameters, pandas: Any, console: io.StringIO,
                  log: Optional[io.StringIO], timing: Timing) -> List[Any]:
    now = Vissim.Simulation.AttValue("SimSec")
    t = time.perf_counter()
    vehsAttributes, df = build_inputs(Vissim, pandas)
    timing.inputs_s += time.perf_counter() - t
    lanes = [row[0].split("-")[1] for row in vehsAttributes]
    types = [row[2] for row in vehsAttributes]
    positions = [row[8] for row in vehsAttributes]
    count, intensity, more_2veh = platoons(types, lanes, positions)
    both_lanes = "1" in lanes and "2" in lanes
    if not p.control:
        if not both_lanes:
            return [now, len(vehsAttributes), count, "", "", 0, 0, 0, 1]
        return [now, len(vehsAttributes), count, intensity, more_2veh, 0, 0, 0, 0]
    console.seek(0)
    console.truncate()
    t = time.perf_counter()
    try:
        with contextlib.redirect_stdout(console):
            _, intensity, more_2veh = korrin.korrin(Vissim, vehsAttributes, df, 0)
    except IndexError:
        timing.korrin_s += time.perf_counter() - t
        return [now, len(vehsAttributes), count, "", "", 0, 0, 0, 1]
    finally:
        text = console.getvalue()
        if log is not None:
            log.write(text)
    timing.korrin_s += time.perf_counter() - t
    return [now, len(vehsAttributes), count, intensity, more_2veh,
            text.count(_LEFT), text.count(_RIGHT), text.count(_ADVISED), 0]


def _intervals(Vissim: Any, p: Parameters, total_steps: int) -> List[Dict[str, Any]]:
    simulated = total_steps * p.step_length
    count = max(1, int(math.ceil(simulated / p.interval - 1e-9)))
    found = []
    for k in range(1, count + 1):
        inflow, outflow = korrin.in_out_flow(Vissim, k, 1)
        found.append({
            "interval": k,
            "start_s": (k - 1) * p.interval,
            "end_s": min(k * p.interval, simulated),
            "inflow": inflow,
            "outflow": outflow,
            "travel_time_s": korrin.travel_time_detect(Vissim, k, 1),
        })
    return found


def _mean(values: List[Any]) -> Optional[float]:
    return sum(values) / len(values) if values else None


def _summary(p: Parameters, rows: List[List[Any]], intervals: List[Dict[str, Any]],
             timing: Timing, wall: float) -> Dict[str, Any]:
    column = {name: i for i, name in enumerate(STEP_COLUMNS)}
    counted = [row for row in rows if not row[column["skipped"]]]
    left = sum(row[column["sent_left"]] for row in rows)
    right = sum(row[column["sent_right"]] for row in rows)
    outflow = sum(i["outflow"] or 0 for i in intervals)
    timed = [(i["travel_time_s"], i["outflow"]) for i in intervals
             if i["travel_time_s"] is not None and i["outflow"]]
    weight = sum(n for _, n in timed)
    simulated = intervals[-1]["end_s"] if intervals else 0.0
    return {
        "parameters": asdict(p),
        "intervals": intervals,
        "totals": {
            "inflow": sum(i["inflow"] or 0 for i in intervals),
            "outflow": outflow,
            "outflow_per_hour": outflow * 3600.0 / simulated if simulated else None,
            "travel_time_s": sum(t * n for t, n in timed) / weight if weight else None,
        },
        "means": {
            "intensity": _mean([row[column["intensity"]] for row in counted]),
            "intensity_more_2veh": _mean([row[column["intensity_more_2veh"]] for row in counted]),
            "vehicles": _mean([row[column["vehicles"]] for row in rows]),
            "platoons": _mean([row[column["platoons"]] for row in counted]),
        },
        "counts": {
            "control_steps": len(rows),
            "skipped_steps": len(rows) - len(counted),
            "sent_left": left,
            "sent_right": right,
            "lane_changes": left + right,
            "speeds_advised": sum(row[column["speeds_advised"]] for row in rows),
        },
        "wall_s": wall,
        "timing": asdict(timing),
    }


def print_summary(summary: Dict[str, Any], out: str, stream: Any = None) -> None:
    stream = stream or sys.stdout
    p, totals, means, counts = (summary[k] for k in ("parameters", "totals", "means", "counts"))

    def fmt(value: Any, spec: str = ".3f") -> str:
        return "-" if value is None else format(value, spec)

    print("korrin_sumo run: %s, share %g, seed %d, %g s simulated in %.1f s"
          % ("control" if p["control"] else "no control", p["share"], p["seed"],
             p["duration"], summary["wall_s"]), file=stream)
    print("  vehicles in %d, out %d (%s veh/h), travel time %s s"
          % (totals["inflow"], totals["outflow"], fmt(totals["outflow_per_hour"], ".0f"),
             fmt(totals["travel_time_s"], ".1f")), file=stream)
    print("  platoons: mean size %s, share of more than one vehicle %s"
          % (fmt(means["intensity"]), fmt(means["intensity_more_2veh"])), file=stream)
    print("  control steps %d (%d skipped), members sent left %d, right %d, speeds advised %d"
          % (counts["control_steps"], counts["skipped_steps"], counts["sent_left"],
             counts["sent_right"], counts["speeds_advised"]), file=stream)
    print("  outputs in %s" % out, file=stream)
