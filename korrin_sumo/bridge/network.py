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
from typing import List

from .binding import tool
from .errors import SumoError
from .layouts import RAMP_EDGE, RAMP_M, Layout, STRAIGHT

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
    command = [tool("netconvert"), "--node-files", nodes, "--edge-files", edges]
    if layout.road == STRAIGHT:
        _write(nodes,
               '<nodes>\n'
               '  <node id="start" x="0" y="0" type="priority"/>\n'
               '  <node id="end" x="%r" y="0" type="priority"/>\n'
               '</nodes>\n' % float(layout.length))
        _write(edges,
               '<edges>\n'
               '  <edge id="%s" from="start" to="end" numLanes="%d" speed="%r"/>\n'
               '</edges>\n' % (EDGE, LANES, float(speed_limit_ms)))
    else:
        connections = os.path.join(directory, "road.con.xml")
        _write(nodes, _nodes(layout))
        _write(edges, _edges(layout, speed_limit_ms))
        _write(connections, _connections(layout))
        command += ["--connection-files", connections, "--no-internal-links", "true"]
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


def _node(name: str, x: float, y: float = 0.0) -> str:
    return '  <node id="%s" x="%r" y="%r" type="priority"/>\n' % (name, float(x), float(y))


def _nodes(layout: Layout) -> str:
    """A node at the road's start, at every edge boundary and at its end
    (named by their distance), and at the ramp's start."""
    lines: List[str] = []
    for edge in layout.edges:
        if edge.id == RAMP_EDGE:
            lines.append(_node("ramp-start", edge.start_m, -RAMP_OFFSET_M))
            continue
        if not lines:
            lines.append(_node("n0", edge.start_m))
        lines.append(_node(_name(layout, edge.end_m), edge.end_m))
    return "<nodes>\n" + "".join(lines) + "</nodes>\n"


def _name(layout: Layout, x: float) -> str:
    ends = [edge.end_m for edge in layout.edges if edge.id != RAMP_EDGE]
    return "n%d" % (ends.index(x) + 1)


def _edges(layout: Layout, speed_limit_ms: float) -> str:
    lines: List[str] = []
    for edge in layout.edges:
        if edge.id == RAMP_EDGE:
            start, end, length = "ramp-start", _name(layout, edge.end_m), RAMP_M
        else:
            ends = [e.end_m for e in layout.edges if e.id != RAMP_EDGE]
            k = ends.index(edge.end_m)
            start = "n%d" % k
            end, length = "n%d" % (k + 1), edge.length
        lanes = ""
        if edge.no_entry_right:
            # Only vehicles of a class that ours are not may change from
            # the mainline's lane 1 into the acceleration lane.
            lanes = '    <lane index="1" changeRight="authority"/>\n'
        lines.append('  <edge id="%s" from="%s" to="%s" numLanes="%d" speed="%r" '
                     'length="%r"%s\n' % (edge.id, start, end, len(edge.numbers),
                                          float(speed_limit_ms), float(length),
                                          ">\n" + lanes + "  </edge>" if lanes else "/>"))
    return "<edges>\n" + "".join(lines) + "</edges>\n"


def _connections(layout: Layout) -> str:
    lines = ['  <connection from="%s" to="%s" fromLane="%d" toLane="%d"/>\n' % c
             for c in layout.connections()]
    return "<connections>\n" + "".join(lines) + "</connections>\n"
