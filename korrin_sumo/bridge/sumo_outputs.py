"""SUMO's own output files of a run, for checking the bridge's measures
against the simulator and for a researcher's own analysis: any of
tripinfo, fcd, lanechange, emissions, ssm and edgedata, each written by
SUMO (gzip-compressed, as SUMO writes a file whose name ends in .gz) into a
directory the caller gives, named as in NAMES.

    outputs = SumoOutputs(("tripinfo", "lanechange"), directory, interval_s=60)
    road = Road(options, sumo_options=outputs.sumo_options(ssm_file))
    ...                            # the run
    road.close()
    outputs.finish(ssm_file)       # the files are complete now
"""

from __future__ import annotations

import gzip
import os
import re
import shutil
import xml.etree.ElementTree as ET
from typing import Dict, List, Optional, Sequence, Tuple

from . import network
from .sumo_xml import element, write

OUTPUTS = ("tripinfo", "fcd", "lanechange", "emissions", "ssm", "edgedata")
NAMES: Dict[str, str] = {name: name + ".xml.gz" for name in OUTPUTS}
_EDGE_DATA = "edgedata.add.xml"      # the additional file that asks for the edge data


def parse(text: str) -> Tuple[str, ...]:
    """A comma-separated list of OUTPUTS, in OUTPUTS' order; ValueError for
    an unknown or repeated name or an empty list."""
    names = [name.strip() for name in text.split(",")]
    unknown = [name for name in names if name not in OUTPUTS]
    if unknown or not names:
        raise ValueError("--sumo-outputs takes a comma-separated list of %s, not %r"
                         % (", ".join(OUTPUTS), text))
    if len(set(names)) != len(names):
        raise ValueError("--sumo-outputs names an output twice: %r" % (text,))
    return tuple(name for name in OUTPUTS if name in names)


class SumoOutputs:
    """The files SUMO writes into `directory` during one run."""

    def __init__(self, names: Sequence[str], directory: str, interval_s: float) -> None:
        self.names = tuple(names)
        self.directory = directory
        self.interval_s = float(interval_s)

    def path(self, name: str) -> str:
        return os.path.join(self.directory, NAMES[name])

    def sumo_options(self, ssm_devices: bool) -> Tuple[str, ...]:
        """SUMO's options for the outputs; `ssm_devices`: whether the run's
        safety measure gives every vehicle an SSM device already (its file
        is then copied, see finish), else the ssm output adds them."""
        found: List[str] = []
        flags = {"tripinfo": "--tripinfo-output", "fcd": "--fcd-output",
                 "lanechange": "--lanechange-output", "emissions": "--emission-output"}
        for name in self.names:
            if name in flags:
                found += [flags[name], self.path(name)]
        if "ssm" in self.names and not ssm_devices:
            found += ["--device.ssm.probability", "1", "--device.ssm.file", self.path("ssm")]
        if "edgedata" in self.names:
            additional = os.path.join(self.directory, _EDGE_DATA)
            write(additional, element("additional", children=[
                element("edgeData", {"id": "intervals", "file": NAMES["edgedata"],
                                     "period": self.interval_s, "edges": network.EDGE})]))
            found += ["--additional-files", additional]
        return tuple(found)

    def finish(self, ssm_file: Optional[str]) -> List[str]:
        """Once SUMO is closed: the SSM devices' file copied in where the
        safety measure wrote it, the additional file removed; the files,
        each checked to be there."""
        additional = os.path.join(self.directory, _EDGE_DATA)
        if os.path.exists(additional):
            os.unlink(additional)
        if "ssm" in self.names and ssm_file is not None:
            _copy_ssm(ssm_file, self.path("ssm"))
        found = [self.path(name) for name in self.names]
        missing = [path for path in found if not os.path.exists(path)]
        if missing:
            raise RuntimeError("SUMO wrote no %s" % ", ".join(missing))
        return found


def _copy_ssm(source: str, target: str) -> None:
    """The SSM log as a document of its own.  SUMO 1.15 closes a
    simulation's SSM log only when the process's next simulation starts,
    and a later simulation of the process writes into the log it left
    open: the file may lack its opening or closing tag, or begin with the
    closing tag of the simulation before.  The copy keeps what is between
    the tags and puts them around it.

    What lies between them is parsed (its comments kept) and written as
    the new log's elements: a log whose encounters are not whole XML is an
    error (xml.etree.ElementTree.ParseError), not a copy."""
    with open(source, "rb") as f:
        data = f.read()
    body = re.sub(rb"<\?xml[^>]*\?>|<SSMLog[^>]*>|</SSMLog>", b"", data).strip()
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))
    parser.feed(b"<SSMLog>" + body + b"</SSMLog>")
    found = parser.close()
    log = ET.Element("SSMLog")
    log.text = "\n"
    log.extend(found)
    if len(log):
        log[-1].tail = "\n"
    text = ET.tostring(log, encoding="unicode").replace(" />", "/>")
    with gzip.open(target, "wb") as f:
        f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n' + text.encode("utf-8") + b"\n")


def remove(directory: str) -> None:
    shutil.rmtree(directory, ignore_errors=True)
