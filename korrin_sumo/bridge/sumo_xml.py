"""SUMO's input files as XML elements (the standard library's
ElementTree), written as SUMO's own tools write theirs: one element a
line, each level indented, an empty element closed as `<tag .../>`.

    nodes = element("nodes", children=[element("node", {"id": "start", "x": 0.0})])
    write(path, nodes)

An attribute's value is a text; a float is written as repr writes it (the
shortest text that reads back to the same number), an int in decimal.
"""

from __future__ import annotations

import xml.etree.ElementTree as ET
from typing import Any, Dict, Iterable, Optional

Element = ET.Element


def element(tag: str, attributes: Optional[Dict[str, Any]] = None,
            children: Iterable[ET.Element] = ()) -> ET.Element:
    """The element `tag` with `attributes` in their order, and `children`."""
    made = ET.Element(tag, {name: _value(value) for name, value in (attributes or {}).items()})
    made.extend(children)
    return made


def _value(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def text(root: ET.Element, indent: str = "  ") -> str:
    """The document of `root`, a line each element, ending in a newline."""
    _indented(root, indent, 0)
    # ElementTree writes an empty element as `<tag />`; SUMO's tools, and
    # our files before, as `<tag/>`.  " />" cannot stand anywhere else in
    # the text: ElementTree escapes every ">" in attribute values and text.
    return ET.tostring(root, encoding="unicode").replace(" />", "/>") + "\n"


def write(path: str, root: ET.Element, indent: str = "  ") -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write(text(root, indent))


def _indented(node: ET.Element, indent: str, level: int) -> None:
    if len(node):
        node.text = "\n" + indent * (level + 1)
        for child in node:
            _indented(child, indent, level + 1)
            child.tail = "\n" + indent * (level + 1)
        node[-1].tail = "\n" + indent * level
