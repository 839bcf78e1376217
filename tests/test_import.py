"""Import behaviour, each case in a fresh interpreter process."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

import korrin

BUILD_DIR = os.path.dirname(os.path.abspath(korrin.__file__))

# Shared by every child: the helpers the child scripts use.
PRELUDE = """
import builtins, json, sys, traceback

def report(**values):
    sys.stdout.write(json.dumps(values) + "\\n")

def failure(e):
    return {"type": type(e).__name__, "message": str(e),
            "entries": [fs.name for fs in traceback.extract_tb(e.__traceback__)
                        if fs.name.startswith("korrin.")
                        or fs.name == "init korrin"]}
"""


def run_child(test, code):
    """Runs `code` in a new process of this interpreter, with the build
    directory of the module under test first on the path, and returns the
    values the child passed to report()."""
    env = dict(os.environ)
    paths = [BUILD_DIR]
    if env.get("PYTHONPATH"):
        paths.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    p = subprocess.Popen([sys.executable, "-c",
                          PRELUDE + textwrap.dedent(code)],
                         env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    out, err = p.communicate()
    test.assertEqual(p.returncode, 0, "child failed:\n" + err)
    lines = out.splitlines()
    test.assertTrue(lines, "child reported nothing:\n" + err)
    return json.loads(lines[-1])


class ReimportTest(unittest.TestCase):

    def test_reimport_gives_the_same_object_and_runs_nothing(self):
        r = run_child(self, """
            import korrin
            first = korrin
            before = dict(vars(korrin))
            korrin.slop = "changed"
            del korrin.run_time
            korrin.__test__["mark"] = 1
            del sys.modules["korrin"]
            import korrin
            report(same=korrin is first,
                   in_modules=sys.modules["korrin"] is first,
                   slop=korrin.slop,
                   has_run_time=hasattr(korrin, "run_time"),
                   test=korrin.__test__,
                   veh_kept=korrin.veh is before["veh"],
                   toList_kept=korrin.toList is before["toList"])
        """)
        self.assertEqual(r, {"same": True, "in_modules": True,
                             "slop": "changed", "has_run_time": False,
                             "test": {"mark": 1}, "veh_kept": True,
                             "toList_kept": True})

    def test_reload_returns_the_same_module_and_changes_nothing(self):
        r = run_child(self, """
            import importlib
            import korrin
            korrin.slop = "changed"
            korrin.__test__["mark"] = 1
            before = dict((k, v) for k, v in vars(korrin).items()
                          if not k.startswith("__"))
            test_dict = korrin.__test__
            again = importlib.reload(korrin)
            after = dict((k, v) for k, v in vars(korrin).items()
                         if not k.startswith("__"))
            report(same=again is korrin,
                   names=sorted(after) == sorted(before),
                   objects=all(after[k] is before[k] for k in before),
                   test_dict=korrin.__test__ is test_dict,
                   test=korrin.__test__,
                   works=korrin.toList((1, (2,))))
        """)
        self.assertEqual(r, {"same": True, "names": True, "objects": True,
                             "test_dict": True, "test": {"mark": 1},
                             "works": [1, [2]]})

    def test_executing_into_another_module_object_is_refused(self):
        r = run_child(self, """
            try:
                import ctypes
                api = ctypes.pythonapi
                get_def = api.PyModule_GetDef
                exec_def = api.PyModule_ExecDef
            except (ImportError, AttributeError) as e:
                report(skip=str(e))
                raise SystemExit(0)
            import types
            import korrin
            get_def.restype = ctypes.c_void_p
            get_def.argtypes = [ctypes.py_object]
            exec_def.restype = ctypes.c_int
            exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
            definition = get_def(korrin)
            other = types.ModuleType("korrin")
            try:
                exec_def(other, definition)
                result = None
            except Exception as e:
                result = failure(e)
            report(result=result, other=sorted(vars(other)),
                   works=korrin.slop(2, 150, 1, 100))
        """)
        if "skip" in r:
            self.skipTest("no way to reach the module definition: "
                          + r["skip"])
        self.assertEqual(r["result"]["type"], "RuntimeError")
        self.assertEqual(r["result"]["message"],
                         "Module 'korrin' has already been imported. "
                         "Re-initialisation is not supported.")
        self.assertEqual([k for k in r["other"] if not k.startswith("__")],
                         [])
        self.assertEqual(r["works"], 0.02)


class BuiltinsAtImportTest(unittest.TestCase):

    def import_without(self, names, direct=False):
        """Imports the module in a child with `names` removed from the
        builtins, then restores them and imports again.  With `direct`, only
        the module's execution step runs without them: the import machinery
        itself needs KeyError."""
        return run_child(self, """
            import importlib.util
            names = %r
            direct = %r
            if direct:
                spec = importlib.util.find_spec("korrin")
                module = importlib.util.module_from_spec(spec)
            saved = dict((n, getattr(builtins, n)) for n in names)
            for n in names:
                delattr(builtins, n)
            try:
                if direct:
                    spec.loader.exec_module(module)
                else:
                    import korrin
                error = None
            except Exception as e:
                error = e
            left = "korrin" in sys.modules
            for n, v in saved.items():
                setattr(builtins, n, v)
            first = None if error is None else failure(error)
            import korrin
            report(first=first, left_in_modules=left,
                   works=korrin.toList((1, (2,))),
                   names=[k for k in vars(korrin) if not k.startswith("__")])
        """ % (names, direct))

    def test_missing_zip_fails_and_a_later_import_succeeds(self):
        r = self.import_without(["zip"])
        self.assertEqual(r["first"]["type"], "NameError")
        self.assertEqual(r["first"]["message"], "name 'zip' is not defined")
        self.assertIn("init korrin", r["first"]["entries"])
        self.assertFalse(r["left_in_modules"])
        self.assertEqual(r["works"], [1, [2]])
        self.assertEqual(r["names"], ["change_rate", "slop", "toList", "veh",
                                      "follow_speed", "korrin", "in_out_flow",
                                      "travel_time_detect", "run_time"])

    def test_the_first_missing_builtin_is_named(self):
        cases = [(["map"], "map"), (["sum"], "sum"), (["range"], "range"),
                 (["KeyError"], "KeyError"), (["zip", "sum"], "sum"),
                 (["KeyError", "range", "zip"], "range")]
        for names, first in cases:
            with self.subTest(names=names):
                r = self.import_without(names, direct=True)
                self.assertEqual(r["first"]["type"], "NameError")
                self.assertEqual(r["first"]["message"],
                                 "name '%s' is not defined" % first)
                self.assertIn("init korrin", r["first"]["entries"])
                self.assertEqual(r["works"], [1, [2]])

    def test_print_is_not_needed_to_import(self):
        r = self.import_without(["print"])
        self.assertIsNone(r["first"])
        self.assertEqual(r["works"], [1, [2]])


# Runs in the second interpreter: tries the import and leaves the outcome in
# a file, which works whatever way the interpreter module reports errors.
INNER = """
import sys
sys.path[:0] = %r
try:
    import korrin
    res = "imported"
except BaseException as e:
    res = type(e).__name__ + ": " + str(e)
with open(%r, "w") as f:
    f.write(res)
"""

SUBINTERPRETER = """
    import os, tempfile
    import korrin
    mode = %r
    inner = %r
    try:
        if sys.version_info >= (3, 13):
            import _interpreters as xi
            create = lambda: xi.create(mode)
        else:
            import _xxsubinterpreters as xi
            if sys.version_info >= (3, 12):
                create = lambda: xi.create(isolated=(mode == "isolated"))
            elif mode == "legacy":
                create = xi.create
            else:
                raise ImportError("no isolated interpreters before 3.12")
    except ImportError as e:
        report(skip=str(e))
        raise SystemExit(0)
    fd, path = tempfile.mkstemp()
    os.close(fd)
    iid = create()
    try:
        xi.run_string(iid, inner %% (sys.path, path))
    finally:
        xi.destroy(iid)
    with open(path) as f:
        sub = f.read()
    os.remove(path)
    import korrin as again
    report(sub=sub, same=again is korrin,
           slop=korrin.slop(2, 150, 1, 100),
           toList=korrin.toList((1, (2,))))
"""

CHANGE = ("ImportError: Interpreter change detected - this module can only "
          "be loaded into one interpreter per process.")


class SubinterpreterTest(unittest.TestCase):

    def run_mode(self, mode):
        r = run_child(self, SUBINTERPRETER % (mode, INNER))
        if "skip" in r:
            self.skipTest("no %s subinterpreters: %s" % (mode, r["skip"]))
        # The first interpreter's module is unaffected.
        self.assertTrue(r["same"])
        self.assertEqual(r["slop"], 0.02)
        self.assertEqual(r["toList"], [1, [2]])
        return r["sub"]

    def test_import_in_a_second_interpreter_fails(self):
        # A legacy subinterpreter shares the main interpreter's lock, so the
        # import reaches the module itself.
        self.assertEqual(self.run_mode("legacy"), CHANGE)

    def test_import_in_an_isolated_interpreter_fails(self):
        sub = self.run_mode("isolated")
        if sub != CHANGE:
            self.assertTrue(sub.startswith("ImportError: "), sub)
            self.assertIn("does not support loading in subinterpreters", sub)


if __name__ == "__main__":
    unittest.main()
