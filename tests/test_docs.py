"""The documentation site: built with mkdocs --strict (a broken link or a
page missing from the navigation fails), then every page loaded in
headless Chromium from the loopback, where a console error, a failed
request, a broken image or a link to a missing page or anchor fails.

Debian's mkdocs, mkdocs-material, chromium and python3-websocket; without
them the tests are skipped, unless KORRIN_SUMO_TESTS=require (the run of
tools/test on Debian's python3), where they fail; KORRIN_SUMO_TESTS=skip
skips them, as it skips the SUMO tests.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _missing():
    """What the site's tests lack, or None."""
    for module in ("mkdocs", "websocket"):
        if importlib.util.find_spec(module) is None:
            return "no %s for %s" % (module, sys.executable)
    from tests.support import browser
    if browser.browser() is None:
        return "no Chromium"
    return None


def setUpModule():
    global SITE, BUILD
    if os.environ.get("KORRIN_SUMO_TESTS") == "skip":
        # the runs of the module's own builds (sanitizers, dev mode, clang)
        raise unittest.SkipTest("KORRIN_SUMO_TESTS=skip")
    missing = _missing()
    if missing is not None:
        if os.environ.get("KORRIN_SUMO_TESTS") == "require":
            raise RuntimeError("the documentation's tests need " + missing)
        raise unittest.SkipTest(missing)
    SITE = tempfile.mkdtemp(prefix="korrin-site-")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [ROOT] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    BUILD = subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict",
                            "--site-dir", SITE], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)


def tearDownModule():
    shutil.rmtree(SITE, ignore_errors=True)


class Readme(unittest.TestCase):

    def test_its_links_and_figures_are_files_of_the_checkout(self):
        import re
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            targets = re.findall(r"\]\(([^)#\s]+)[^)]*\)", f.read())
        self.assertTrue(targets)
        for target in targets:
            if "://" not in target:
                self.assertTrue(os.path.isfile(os.path.join(ROOT, target)), target)


class Site(unittest.TestCase):

    def test_builds_strictly(self):
        self.assertEqual(BUILD.returncode, 0, BUILD.stdout)

    def test_every_page_loads_in_chromium_without_a_fault(self):
        from tests.support import browser
        if BUILD.returncode != 0:
            self.skipTest("the site did not build")
        pages = browser.pages(SITE)
        self.assertGreater(len(pages), 10, pages)
        problems = browser.check_site(SITE)
        self.assertEqual(problems, [], "\n".join(problems))

    def built_page(self, *path):
        """The text of a page of the built site."""
        if BUILD.returncode != 0:
            self.skipTest("the site did not build")
        with open(os.path.join(SITE, *path, "index.html"), encoding="utf-8") as f:
            return f.read()

    def test_the_reference_shows_every_option_of_the_table(self):
        from korrin_sumo import options
        page = self.built_page("reference", "options")
        for option in options.OPTIONS:
            flag = option.grid.name if option.grid is not None else option.name
            self.assertIn("<code>--%s" % flag.replace("_", "-"), page)

    def test_the_reference_shows_every_measure_of_the_table(self):
        from korrin_sumo import measure_table
        page = self.built_page("reference", "measures")
        for m in measure_table.MEASURES:
            self.assertIn("<code>%s.%s</code>" % (m.section, m.key), page)

    def test_the_check_finds_a_broken_image_link_and_script(self):
        # The check itself, on a page of faults.
        from tests.support import browser
        with tempfile.TemporaryDirectory(prefix="korrin-site-faults-") as site:
            with open(os.path.join(site, "index.html"), "w") as f:
                f.write('<html><body><img src="gone.png"><a href="nowhere/">x</a>'
                        '<a href="#lost">y</a><script>console.error("boom")</script>'
                        '</body></html>')
            problems = "\n".join(browser.check_site(site))
        for fault in ("broken image", "nowhere/ (404)", "no such anchor", "boom"):
            self.assertIn(fault, problems)


if __name__ == "__main__":
    unittest.main()
