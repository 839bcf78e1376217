"""SUMO's input files, made with ElementTree, against the files the
bridge wrote before as text (tests/data/sumo_files.json), and the SSM
log merged by parsing.

Byte for byte: the network's node, edge and connection files of every
road, the vehicle types, the edge data's additional file, simpla's
configuration and the merged SSM log.  Equivalent as parsed XML only:
sumo-gui's view settings, whose colour scheme and its entry stood on one
line before and stand on two now (the same elements and attributes in the
same order)."""

import gzip
import json
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

from tests.support.sumo import bridge

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFERENCES = os.path.join(ROOT, "tests", "data", "sumo_files.json")


def setUpModule():
    bridge()


def parsed(text):
    """A document as (tag, attributes, children), whitespace aside."""
    def of(node):
        return (node.tag, list(node.attrib.items()), [of(child) for child in node])
    return of(ET.fromstring(text))


class SumoFiles(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(REFERENCES, encoding="utf-8") as f:
            cls.references = json.load(f)

    def made(self):
        """The files as the bridge makes them now, by the references' keys."""
        from korrin_sumo.bridge import gui, layouts, models, network, sumo_outputs, sumo_xml
        from korrin_sumo.run import platooning
        roads = {"straight": layouts.Geometry(), "lane-drop": layouts.Geometry(road="lane-drop"),
                 "lane-drop-2": layouts.Geometry(road="lane-drop", drop_lane=2, drop_at=1200.0,
                                                 taper=80.0),
                 "on-ramp": layouts.Geometry(road="on-ramp"),
                 "incident": layouts.Geometry(road="incident", length=3000.0)}
        found = {}
        for name, geometry in roads.items():
            for file, root in network.descriptions(layouts.layout(geometry), 30.0).items():
                found["%s/%s" % (name, file)] = sumo_xml.text(root)
        found["types/krauss"] = models.types_xml("krauss", [], "krauss", [])
        found["types/cacc-idm"] = models.types_xml(
            "cacc", [("tau", 0.6), ("tauCACCToACC", 0.6)], "idm", [("tau", 1.0)])
        found["types/acc"] = models.types_xml("acc", [("tau", 1.5)], "krauss", [("sigma", 0.0)])
        found["simpla/default"] = platooning.config_text(platooning.Settings())
        found["simpla/other"] = platooning.config_text(platooning.Settings(0.6, 2.0, 1.2, "reset"))
        work = tempfile.mkdtemp(prefix="korrin-sumo-files-")
        self.addCleanup(shutil.rmtree, work, True)
        for interval in (60.0, 30.5):
            outputs = sumo_outputs.SumoOutputs(("edgedata",), work, interval)
            outputs.sumo_options(False)
            with open(os.path.join(work, "edgedata.add.xml"), encoding="utf-8") as f:
                found["edgedata/%g" % interval] = f.read()
        found["gui/150"] = gui.settings(150.0)
        found["gui/1234.5"] = gui.settings(1234.5)
        return found

    def test_the_files_as_before(self):
        made = self.made()
        expected = self.references["files"]
        self.assertEqual(sorted(made), sorted(expected))
        for name, text in made.items():
            with self.subTest(file=name):
                if name.startswith("gui/"):
                    self.assertEqual(parsed(text), parsed(expected[name]))
                else:
                    self.assertEqual(text, expected[name])

    def test_the_ssm_log_merged_by_parsing(self):
        # A whole log; one SUMO left open; one that begins with the closing
        # tag of the simulation before; one without encounters.
        from korrin_sumo.bridge import sumo_outputs
        work = tempfile.mkdtemp(prefix="korrin-ssm-")
        self.addCleanup(shutil.rmtree, work, True)
        source, target = os.path.join(work, "ssm.xml"), os.path.join(work, "ssm.xml.gz")
        for name, case in self.references["ssm"].items():
            with self.subTest(log=name):
                with open(source, "w", encoding="utf-8") as f:
                    f.write(case["log"])
                sumo_outputs._copy_ssm(source, target)
                with gzip.open(target, "rb") as f:
                    self.assertEqual(f.read().decode("utf-8"), case["copy"])
        with open(source, "w", encoding="utf-8") as f:
            f.write('<SSMLog>\n    <conflict begin="1" end="2">\n</SSMLog>\n')
        with self.assertRaises(ET.ParseError):
            sumo_outputs._copy_ssm(source, target)


if __name__ == "__main__":
    unittest.main()
