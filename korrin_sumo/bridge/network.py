"""The road's network, built with SUMO's netconvert from our own node,
edge and connection descriptions (layouts.py says what each road is made
of).  The straight road is one edge of two lanes, link number 1; the
other roads are made of several edges, each with its length given, so
that a lane's positions add up to the distance from the road's start, and
without junction-internal lanes, so that a vehicle is always on one of
the road's edges."""

from __future__ import annotations

import os
import subprocess
from typing import Dict, List

from .errors import SumoError
from .layouts import RAMP_EDGE, RAMP_M, RING, Layout, STRAIGHT
from .sumo_xml import Element, element, text

EDGE = "1"            # the link number is the first edge's id
LANES = 2
RAMP_OFFSET_M = 30.0  # how far beside the mainline the ramp begins (drawing only)


def _write(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def build(directory: str, layout: Layout, speed_limit_ms: float) -> str:
    """Writes the road's network into `directory` and returns its path;
    `speed_limit_ms` is the edges' speed."""
    nodes = os.path.join(directory, "road.nod.xml")
    edges = os.path.join(directory, "road.edg.xml")
    net = os.path.join(directory, "road.net.xml")
    # SUMO's binding only where the network is built: the road's constants
    # above are read by modules that must load without it
    from .binding import tool
    command = [tool("netconvert"), "--node-files", nodes, "--edge-files", edges]
    described = descriptions(layout, speed_limit_ms)
    for name, root in described.items():
        _write(os.path.join(directory, name), text(root))
    if "road.con.xml" in described:
        command += ["--connection-files", os.path.join(directory, "road.con.xml"),
                    "--no-internal-links", "true"]
    command += ["--output-file", net,
                "--no-turnarounds", "true", "--no-warnings", "true",
                "--xml-validation", "never"]
    done = subprocess.run(command, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    if done.returncode != 0 or not os.path.exists(net):
        lines = [line.strip() for line in done.stdout.splitlines() if line.strip()]
        raise SumoError("SUMO's netconvert failed to build the road (exit status %d): %s; "
                        "check Debian's sumo package"
                        % (done.returncode, lines[-1] if lines else "no output"))
    return net


def descriptions(layout: Layout, speed_limit_ms: float) -> Dict[str, Element]:
    """netconvert's input files of the road, by name: its nodes, its edges
    and, where it has several edges, their connections."""
    if layout.road == STRAIGHT:
        return {
            "road.nod.xml": element("nodes", children=[
                element("node", {"id": "start", "x": "0", "y": "0", "type": "priority"}),
                element("node", {"id": "end", "x": float(layout.length), "y": "0",
                                 "type": "priority"})]),
            "road.edg.xml": element("edges", children=[
                element("edge", {"id": EDGE, "from": "start", "to": "end", "numLanes": LANES,
                                 "speed": float(speed_limit_ms)})])}
    if layout.road == RING:
        return _ring(layout, speed_limit_ms)
    return {"road.nod.xml": _nodes(layout), "road.edg.xml": _edges(layout, speed_limit_ms),
            "road.con.xml": _connections(layout)}


def _ring(layout: Layout, speed_limit_ms: float) -> Dict[str, Element]:
    """The ring: a square of its edges, each given its length, corner to
    corner (n0 to n1, ..., back to n0)."""
    count = len(layout.edges)
    side = layout.length / count
    corners = [(0.0, 0.0), (side, 0.0), (side, side), (0.0, side)]
    return {
        "road.nod.xml": element("nodes", children=[
            _node("n%d" % k, *corners[k % len(corners)]) for k in range(count)]),
        "road.edg.xml": element("edges", children=[
            element("edge", {"id": edge.id, "from": "n%d" % k, "to": "n%d" % ((k + 1) % count),
                             "numLanes": 1, "speed": float(speed_limit_ms),
                             "length": float(edge.length)})
            for k, edge in enumerate(layout.edges)]),
        "road.con.xml": _connections(layout)}


def _node(name: str, x: float, y: float = 0.0) -> Element:
    return element("node", {"id": name, "x": float(x), "y": float(y), "type": "priority"})


def _nodes(layout: Layout) -> Element:
    """A node at the road's start, at every edge boundary and at its end
    (named by their distance), and at the ramp's start."""
    nodes: List[Element] = []
    for edge in layout.edges:
        if edge.id == RAMP_EDGE:
            nodes.append(_node("ramp-start", edge.start_m, -RAMP_OFFSET_M))
            continue
        if not nodes:
            nodes.append(_node("n0", edge.start_m))
        nodes.append(_node(_name(layout, edge.end_m), edge.end_m))
    return element("nodes", children=nodes)


def _name(layout: Layout, x: float) -> str:
    ends = [edge.end_m for edge in layout.edges if edge.id != RAMP_EDGE]
    return "n%d" % (ends.index(x) + 1)


def _edges(layout: Layout, speed_limit_ms: float) -> Element:
    edges: List[Element] = []
    for edge in layout.edges:
        if edge.id == RAMP_EDGE:
            start, end, length = "ramp-start", _name(layout, edge.end_m), RAMP_M
        else:
            ends = [e.end_m for e in layout.edges if e.id != RAMP_EDGE]
            k = ends.index(edge.end_m)
            start = "n%d" % k
            end, length = "n%d" % (k + 1), edge.length
        lanes: List[Element] = []
        if edge.no_entry_right:
            # Only vehicles of a class that ours are not may change from
            # the mainline's lane 1 into the acceleration lane.
            lanes.append(element("lane", {"index": 1, "changeRight": "authority"}))
        edges.append(element("edge", {"id": edge.id, "from": start, "to": end,
                                      "numLanes": len(edge.numbers), "speed": float(speed_limit_ms),
                                      "length": float(length)}, lanes))
    return element("edges", children=edges)


def _connections(layout: Layout) -> Element:
    return element("connections", children=[
        element("connection", {"from": a, "to": b, "fromLane": i, "toLane": j})
        for a, b, i, j in layout.connections()])
