"""Every measure of a run, declared once.

`MEASURES` below is the one table.  From it come summary.json's sections
and keys, runs.csv's columns (section_key, such as totals_travel_time_s)
and the names an older runs.csv is read with, the sweep's statistics (the
measures it compares, their labels, units, ranges and formats), the
figures' axis labels, the formats of the printed summary and the table of
measures in the documentation (`markdown`, which the site puts on its
page, docs/reference/measures.md, when it is built).

To add a measure:

1. add a `Measure(...)` to `MEASURES`, after the measures of its section
   (its place is its place in summary.json and in runs.csv), with its
   unit, its format and `help`, the documentation's text for it; give it
   a `label` and the next place in the sweep's comparison (`compared`) for
   the sweep to compare it, and its range (`low`, `high`);
2. compute it where its section is made (run/effectiveness.py from the
   bridge's figures, or the run's step table for `means` and `counts`);
3. test what it measures (the documentation's table takes its row from
   the table when the site is built).

A run's outputs gain the measure, so tests/test_sumo_outputs.py's
references are made anew (that module says how).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from .bridge.conflicts import TTC_CONFLICT_S


@dataclass(frozen=True)
class Measure:
    section: str                  # summary.json's section
    key: str                      # the key in the section
    unit: str                     # the documentation's unit
    help: str                     # the documentation's text
    fmt: str = ".1f"              # the printed summary's format
    integer: bool = False         # a count: runs.csv's column is read as an int
    former: Optional[str] = None  # the column's name in a runs.csv of the first form
    # The sweep compares the measure where it has a label: its place among
    # the measures compared, the unit its tables and figures show, the
    # format of its means and the values it can take (its interval is
    # clipped to them).
    label: Optional[str] = None
    compared: int = 0
    axis_unit: Optional[str] = None
    sweep_fmt: str = ".1f"
    low: Optional[float] = None
    high: Optional[float] = None
    # The smallest difference that counts: in a sweep's paired comparison a
    # seed is higher or lower only by as much or more (a count's: 1; a
    # mean's: about the precision the measurement has).
    resolution: float = 0.0

    @property
    def name(self) -> str:
        """runs.csv's column."""
        return self.section + "_" + self.key

    @property
    def shown_unit(self) -> str:
        """The unit of the sweep's tables and figures."""
        return self.unit if self.axis_unit is None else self.axis_unit


def _count(section: str, key: str, unit: str, text: str, **more: Any) -> Measure:
    return Measure(section, key, unit, text, fmt="d", integer=True,
                   **dict({"resolution": 1.0}, **more))


MEASURES: Tuple[Measure, ...] = (
    _count("totals", "inflow", "vehicles", "crossings of the entry section in the counted "
           "intervals (the \"Vehs(1,K,All)\" measurements)", former="inflow"),
    _count("totals", "outflow", "vehicles", "crossings of the exit section in the counted "
           "intervals", former="outflow"),
    Measure("totals", "outflow_per_hour", "veh/h", "the outflow over the counted time",
            fmt=".0f", former="outflow_per_hour", label="outflow", compared=3,
            sweep_fmt=".0f", low=0.0, resolution=1.0),
    Measure("totals", "travel_time_s", "s", "the mean entry-to-exit travel time of the "
            "vehicles that crossed the exit section in the counted intervals "
            "(\"TravTm(1,K,All)\", weighted by the vehicles)", former="travel_time_s",
            label="travel time", compared=1, low=0.0, resolution=0.01),
    Measure("totals", "delay_s", "s", "the mean over the same vehicles of the time lost "
            "against driving from section to section at the vehicle's desired speed as "
            "drawn when it entered: the road's limit times the speed factor the bridge "
            "drew for it, at most its maximum speed. No controller changes this reference "
            "(simpla changes the speed factors it drives with), so the delay is below 0 "
            "where a controller makes vehicles drive faster than they would by themselves",
            fmt=".2f", label="delay", compared=2, resolution=0.01),
    _count("totals", "unserved", "vehicles", "vehicles the demand brought that had not "
           "entered the road by the end (waiting in SUMO's insertion queue, or beyond its 100 a "
           "lane in the bridge's: the road could not take them)"),
    _count("totals", "entered", "vehicles", "the vehicles that entered the road over the "
           "whole run"),
    _count("totals", "entered_connected", "vehicles", "the connected ones among them, by "
           "the type each was drawn with"),
    Measure("totals", "realized_share", "share", "the share driven: the second over the "
            "first, against `--share`, the share asked ([the models](models.md))",
            fmt=".3f", low=0.0, high=1.0),
    _count("lane_changes", "ordered", "orders", "\"DesLane\" writes that change the lane a "
           "vehicle is told (the lane it is held to, or its own lane when no hold is in force); "
           "writing the same lane again is no order"),
    _count("lane_changes", "made", "changes", "lane changes SUMO made: a vehicle's lane "
           "differs from that of the step before (the same count as SUMO's "
           "`--lanechange-output`)", label="lane changes made", compared=8,
           axis_unit="per run", sweep_fmt=".0f", low=0.0),
    _count("lane_changes", "made_on_order", "changes", "changes to the ordered lane within "
           "3 s of the order plus the lane change's own duration (`lane_change_s`); one per "
           "order at most"),
    _count("lane_changes", "reversed", "changes", "changes that undo the same vehicle's "
           "previous change (back to the lane it came from) within 10 s",
           label="lane changes reversed", compared=9, axis_unit="per run", sweep_fmt=".0f",
           low=0.0),
    _count("lane_changes", "impossible", "writes", "\"DesLane\" writes to a lane the vehicle "
           "cannot be ordered to where it is (a lane that has ended or ends there, a closed "
           "lane), not passed to SUMO; one per vehicle and lane until the vehicle is ordered "
           "elsewhere"),
    Measure("safety", "max_decel_ms2", "m/s²", "the largest speed drop of a vehicle in one "
            "step over the step's length"),
    _count("safety", "hard_braking", "vehicle-steps", "steps in which a vehicle braked "
           "harder than its type's deceleration (4.5 m/s²)"),
    _count("safety", "emergency_braking", "vehicle-steps", "steps in which a vehicle braked "
           "harder than its emergency deceleration (9 m/s²)", label="emergency braking", compared=7,
           sweep_fmt=".0f", low=0.0),
    Measure("safety", "min_ttc_s", "s", "the least time to collision among the TTC "
            "conflicts; null without any", fmt=".2f"),
    _count("safety", "ttc_conflicts", "encounters", "encounters of two vehicles whose time "
           "to collision fell below %s, by the rules of SUMO's SSM device; one per pair and "
           "encounter" % ("%g s" % TTC_CONFLICT_S), label="TTC conflicts", compared=6, axis_unit="",
           sweep_fmt=".0f", low=0.0),
    _count("safety", "collisions", "collisions", "collisions by SUMO's own rule (a "
           "follower's gap to the vehicle ahead in its lane short of its standstill gap, "
           "minGap), counted once for the steps in a row it lasts; found by the bridge, "
           "which leaves the vehicles as they are (`--collision-check bridge`), or SUMO's "
           "own count, which teleports one vehicle of each (`--collision-check sumo`)"),
    _count("safety", "teleports", "vehicles", "vehicles SUMO teleported: after a collision "
           "(with `--collision-check sumo`), or after waiting 300 s (SUMO's "
           "`--time-to-teleport`); a vehicle is out of the vehicle table and of every "
           "measure while it is off the road"),
    _count("safety", "ramp_ttc_conflicts", "encounters", "of the TTC conflicts, those of a "
           "vehicle on the ramp or its acceleration lane (null but on the on-ramp)",
           label="ramp's TTC conflicts", compared=18, axis_unit="", sweep_fmt=".0f",
           low=0.0),
    _count("safety", "ramp_collisions", "collisions", "of the collisions, those of a "
           "vehicle on the ramp or its acceleration lane (null but on the on-ramp, and with "
           "SUMO's own collision check)"),
    Measure("energy", "fuel_l_per_100km", "l/100 km", "fuel of the vehicles that finished "
            "(left the road at its end) over the distance they drove, both over the counted "
            "steps; SUMO's default emission class (HBEFA3/PC_G_EU4, petrol) read each step "
            "(`--emissions.volumetric-fuel`: SUMO's own fuel density)", fmt=".2f",
            label="fuel", compared=4, sweep_fmt=".2f", low=0.0, resolution=0.01),
    Measure("energy", "co2_g_per_km", "g/km", "their CO2 over the same distance",
            label="CO2", compared=5, sweep_fmt=".0f", low=0.0, resolution=0.1),
    Measure("headways", "connected_median_s", "s", "the median time headway of a connected "
            "vehicle behind a connected one", fmt=".2f",
            label="time headway, connected pairs", compared=10, sweep_fmt=".2f", low=0.0,
            resolution=0.01),
    Measure("headways", "connected_below_1s", "share", "the share of those samples below "
            "1 s", fmt=".0%"),
    _count("headways", "connected_samples", "vehicle-steps", "the samples of connected "
           "pairs: every counted step, every such vehicle that has a leader in its lane and "
           "moves"),
    Measure("headways", "other_median_s", "s", "the same for every other pair: a common "
            "vehicle behind any vehicle, a connected one behind a common one", fmt=".2f"),
    Measure("headways", "other_below_1s", "share", "the share of those samples below 1 s",
            fmt=".0%"),
    _count("headways", "other_samples", "vehicle-steps", "the samples of the other pairs"),
    Measure("control", "vehicle_s_under_write", "vehicle-seconds", "the time during which "
            "a written speed, not the vehicle's own car-following model, set a vehicle's "
            "speed: with `instant` writes the step after each write, with `bounded` writes "
            "every step its target is held"),
    Measure("control", "connected_vehicle_s", "vehicle-seconds", "the connected vehicles' "
            "time on the road"),
    Measure("control", "share_under_write", "share", "the share of it under written speeds",
            fmt=".1%"),
    _count("control", "lane_orders_withheld", "writes", "korrin's \"DesLane\" writes that "
           "the bridge left out (`--korrin-acts`): counted, never passed to SUMO; 0 with "
           "`lanes,speeds`"),
    _count("control", "speed_writes_withheld", "writes", "korrin's \"Speed\" writes that "
           "the bridge left out (`--korrin-acts`): counted, never passed to SUMO; 0 with "
           "`lanes,speeds`"),
    Measure("bottleneck", "position_m", "m", "where the bottleneck is", fmt="g"),
    Measure("bottleneck", "section_m", "m", "the discharge section, 100 m downstream of the "
            "bottleneck", fmt="g"),
    Measure("bottleneck", "discharge_veh_h", "veh/h", "vehicles whose front passed the "
            "discharge section, over the counted time (per interval: the intervals' "
            "`discharge`, equal to a SUMO induction loop's `nVehEntered` there)", fmt=".0f",
            label="discharge", compared=13, sweep_fmt=".0f", low=0.0, resolution=1.0),
    Measure("bottleneck", "prequeue_veh_h", "veh/h", "the pre-queue capacity: the highest "
            "discharge rate of a whole evaluation interval before the queue formed (before "
            "the interval ahead of the first with a standing queue: 5 vehicles or more in "
            "the queue in 90 % of its steps), from the interval after the first vehicle "
            "reached the discharge section on, warm-up included; null where no queue stood "
            "or it formed as soon as the traffic reached the bottleneck", fmt=".0f",
            label="pre-queue capacity", compared=20, sweep_fmt=".0f", low=0.0,
            resolution=1.0),
    Measure("bottleneck", "queue_discharge_veh_h", "veh/h", "the queue discharge: the mean "
            "discharge rate over the counted intervals with a standing queue; null without "
            "any", fmt=".0f", label="queue discharge", compared=21, sweep_fmt=".0f", low=0.0,
            resolution=1.0),
    Measure("bottleneck", "capacity_drop", "share", "the capacity drop: 1 − the queue "
            "discharge over the pre-queue capacity; null where either is", fmt=".1%",
            label="capacity drop", compared=22, axis_unit="", sweep_fmt=".3f",
            resolution=0.001),
    # The capacity drop under a demand that rises through capacity
    # (studies/capacity-drop.toml; bottleneck.breakdown gives the rules).
    Measure("bottleneck", "breakdown_s", "s", "when the queue formed: the start of the first "
            "evaluation interval from which the mean speed of the vehicles in the upstream "
            "detector (the 50 m of both lanes centred 300 m before the bottleneck; at the "
            "on-ramp its slower mainline lane's) stays below half the speed limit for "
            "300 s; null where it never does", fmt="g",
            label="breakdown time", compared=23, sweep_fmt=".0f", resolution=1.0),
    Measure("bottleneck", "breakdown_prequeue_veh_h", "veh/h", "the pre-queue capacity "
            "under a rising demand: the highest mean discharge rate over 300 s of whole "
            "intervals before the queue formed (after the interval in which the first "
            "vehicle reached the discharge section, before the interval ahead of "
            "`breakdown_s`'s); null without a breakdown or such a window", fmt=".0f",
            label="pre-queue capacity (rising demand)", compared=24, sweep_fmt=".0f",
            low=0.0, resolution=1.0),
    Measure("bottleneck", "breakdown_discharge_veh_h", "veh/h", "the queue discharge rate "
            "after the breakdown: the mean discharge rate over the whole intervals from "
            "`breakdown_s` on in which the upstream detector's speed is below half the "
            "speed limit", fmt=".0f", label="queue discharge (rising demand)", compared=25,
            sweep_fmt=".0f", low=0.0, resolution=1.0),
    Measure("bottleneck", "breakdown_drop_veh_h", "veh/h", "the capacity drop: "
            "`breakdown_prequeue_veh_h` less `breakdown_discharge_veh_h`; null where either "
            "is", fmt=".0f", label="capacity drop (rising demand)", compared=26,
            sweep_fmt=".0f", resolution=1.0),
    Measure("bottleneck", "breakdown_drop", "share", "the same as a share of "
            "`breakdown_prequeue_veh_h`", fmt=".1%", label="capacity drop share (rising "
            "demand)", compared=27, axis_unit="", sweep_fmt=".3f", resolution=0.001),
    _count("bottleneck", "queued_intervals", "intervals", "the evaluation intervals with a "
           "standing queue, warm-up included"),
    Measure("bottleneck", "queue_veh_s", "vehicle-seconds", "time spent upstream of the "
            "bottleneck at less than half the speed limit, the ramp's vehicles too, leaving "
            "out the first 100 m after a vehicle entered the road (SUMO inserts a vehicle "
            "at the speed its leader allows: a vehicle that follows another closely starts "
            "slow wherever the queue is)", fmt=".0f", label="queue", compared=14,
            axis_unit="veh-s", sweep_fmt=".0f", low=0.0, resolution=1.0),
    Measure("bottleneck", "max_queue_m", "m", "the farthest distance upstream of the "
            "bottleneck at which a vehicle so counted drove at less than half the speed "
            "limit", fmt=".0f", label="longest queue", compared=15, sweep_fmt=".0f",
            low=0.0, resolution=1.0),
    _count("bottleneck", "stops", "vehicles", "vehicles whose speed fell below 10 km/h at "
           "least once", label="stops", compared=16, sweep_fmt=".0f", low=0.0),
    Measure("bottleneck", "blocked_from_s", "s", "the incident: when its lane was blocked "
            "(null otherwise, or where it never could be)", fmt="g"),
    Measure("bottleneck", "blocked_to_s", "s", "the incident: when its lane was opened again "
            "(null otherwise, or for a run that ended first)", fmt="g"),
    _count("bottleneck", "trips", "vehicles", "every vehicle that crossed the exit section "
           "in the counted time, the ramp's too"),
    Measure("bottleneck", "delay_s", "s", "their mean delay against their own desired "
            "speed: the mainline's from the entry section, the ramp's from where they "
            "entered the ramp", label="delay of all", compared=19, resolution=0.01),
    _count("bottleneck", "mainline_trips", "vehicles", "the mainline's vehicles that crossed "
           "the exit section in the counted time"),
    Measure("bottleneck", "mainline_travel_time_s", "s", "their mean travel time from the "
            "entry section (the same as `totals.travel_time_s`)"),
    Measure("bottleneck", "mainline_delay_s", "s", "their delay against their own desired "
            "speed"),
    _count("bottleneck", "ramp_trips", "vehicles", "the ramp's vehicles that crossed the "
           "exit section in the counted time, from where they entered the ramp (null but "
           "on the on-ramp)"),
    Measure("bottleneck", "ramp_travel_time_s", "s", "their mean travel time"),
    Measure("bottleneck", "ramp_delay_s", "s", "their delay against their own desired speed",
            label="ramp delay", compared=17, resolution=0.01),
    Measure("means", "intensity", "vehicles", "the mean platoon size over the counted "
            "control steps that have a platoon; null where none has", fmt=".3f",
            former="intensity", label="mean platoon size", compared=11, axis_unit="veh",
            sweep_fmt=".3f", low=0.0, resolution=0.001),
    Measure("means", "intensity_more_2veh", "share", "the share of platoons of more than "
            "one vehicle over the same steps", fmt=".3f", former="intensity_more_2veh",
            label="share of platoons > 1 vehicle", compared=12, axis_unit="",
            sweep_fmt=".3f", low=0.0, high=1.0, resolution=0.001),
    Measure("means", "vehicles", "vehicles", "the mean count of vehicles on the road over "
            "the counted control steps", fmt=".3f", former="vehicles"),
    Measure("means", "platoons", "platoons", "the mean count of platoons over the same "
            "steps", fmt=".3f", former="platoons"),
    _count("counts", "control_steps", "steps", "the control steps of the whole run",
           former="control_steps"),
    _count("counts", "skipped_steps", "steps", "those in which a lane was empty",
           former="skipped_steps"),
    _count("counts", "sent_left", "vehicles", "platoon members korrin sent to the left lane",
           former="sent_left"),
    _count("counts", "sent_right", "vehicles", "platoon members korrin sent to the right "
           "lane", former="sent_right"),
    _count("counts", "speeds_advised", "writes", "speeds korrin advised",
           former="speeds_advised"),
)

BY_NAME: Dict[str, Measure] = {m.name: m for m in MEASURES}
# The sections of summary.json that runs.csv flattens, in order, and their keys.
SECTIONS: Tuple[str, ...] = tuple(dict.fromkeys(m.section for m in MEASURES))
KEYS: Dict[str, Tuple[str, ...]] = {
    s: tuple(m.key for m in MEASURES if m.section == s) for s in SECTIONS}
INTEGERS = frozenset(m.name for m in MEASURES if m.integer)
# The measures a sweep compares, in the order of its tables and figures.
COMPARED: Tuple[Measure, ...] = tuple(sorted((m for m in MEASURES if m.label is not None),
                                             key=lambda m: m.compared))
# runs.csv's first form: a column's former name and its name today.
FORMER: Dict[str, str] = {m.former: m.name for m in MEASURES if m.former is not None}


def flat_names() -> List[str]:
    """runs.csv's columns of the measures."""
    return [m.name for m in MEASURES]


def flatten(summary: Dict[str, Any]) -> Dict[str, Any]:
    """runs.csv's figures of a summary."""
    return {m.name: (summary[m.section] or {}).get(m.key) for m in MEASURES}


def shown(section: str, key: str, value: Any) -> str:
    """A measure's value as the printed summary shows it: "-" for none."""
    return "-" if value is None else format(value, BY_NAME[section + "_" + key].fmt)


def markdown() -> str:
    """The documentation's table of the measures."""
    lines = ["| key | unit | a sweep's resolution | what it is |", "|---|---|---|---|"]
    for m in MEASURES:
        text = m.help.replace("|", "\\|")
        step = "%g" % m.resolution if m.label is not None else ""
        lines.append("| `%s.%s` | %s | %s | %s |" % (m.section, m.key, m.unit, step, text))
    return "\n".join(lines) + "\n"
