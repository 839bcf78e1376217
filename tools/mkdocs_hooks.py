"""mkdocs's hooks for the documentation site (mkdocs.yml: hooks).

A page's line `<!-- table: NAME -->` is replaced by the table of that name,
made from the declarations in korrin_sumo, so that the reference pages
cannot drift from the code:

    <!-- table: options run -->     the options of `korrin-sumo run`
    <!-- table: options sweep -->   the options a sweep adds or changes
    <!-- table: measures -->        the measures of summary.json and runs.csv
    <!-- table: groups -->          the help's groups of options

The tables' links are written relative to the site's root (`runs.md#limits`)
and made relative to the page here.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

_MARKER = re.compile(r"^<!-- table: ([\w -]+?) -->$", re.M)
_LINK = re.compile(r"\]\(([\w./-]+\.md)(#[\w-]*)?\)")


def table(name):
    """The Markdown of the table `name`."""
    from korrin_sumo import options
    words = name.split()
    if words == ["groups"]:
        return _groups()
    if words == ["measures"]:
        from korrin_sumo import measure_table
        return measure_table.markdown()
    if words[0] == "options" and len(words) == 2:
        return options.markdown(words[1])
    raise ValueError("no table %r" % name)


def _groups():
    from korrin_sumo import options
    lines = ["| group | what | options |", "|---|---|---|"]
    for name, text in options.TOPICS.items():
        flags = []
        for o in options.OPTIONS:
            if options.topic(o) != name:
                continue
            if o.grid is not None:
                flags.append("`--%s`" % o.grid.name.replace("_", "-"))
            flags.append("`%s`" % o.flag)
        lines.append("| `%s` | %s | %s |" % (name, text, ", ".join(flags)))
    return "\n".join(lines) + "\n"


def _relative(markdown, page_path):
    """The site-root links of `markdown` made relative to the page."""
    here = os.path.dirname(page_path)

    def relative(match):
        target = os.path.relpath(match.group(1), here or ".").replace(os.sep, "/")
        return "](%s%s)" % (target, match.group(2) or "")
    return _LINK.sub(relative, markdown)


def on_page_markdown(markdown, page, config, files):
    return _MARKER.sub(lambda m: _relative(table(m.group(1)), page.file.src_path), markdown)
