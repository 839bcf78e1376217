"""The module frame: namespace, callable objects, argument binding and the
traceback entries that calls add."""

import builtins
import traceback
import types
import unittest

import korrin

from tests.support.fakesim import FakeVissim
from tests.support.errors import korrin_entries, raised, tb_names

TABLE_NAMES = ["change_rate", "slop", "toList", "veh", "follow_speed",
               "korrin", "in_out_flow", "travel_time_detect", "run_time",
               "__test__"]

FUNCTIONS = ["change_rate", "slop", "toList", "follow_speed", "korrin",
             "in_out_flow", "travel_time_detect", "run_time"]

ROW = ["12-1", 5, "630", 2, 80.0, 33.5, 7, "630", 120.5]


def count_error(name, n, given):
    return ("%s() takes exactly %d positional arguments (%d given)"
            % (name, n, given))


class NamespaceTest(unittest.TestCase):

    def test_names_in_insertion_order(self):
        keys = list(vars(korrin))
        self.assertEqual([k for k in keys if k in TABLE_NAMES], TABLE_NAMES)
        # Everything else in the namespace is a host "__x__" entry.
        others = [k for k in keys if k not in TABLE_NAMES]
        for k in others:
            self.assertTrue(k.startswith("__") and k.endswith("__"), k)

    def test_host_entries(self):
        ns = vars(korrin)
        self.assertEqual(korrin.__name__, "korrin")
        self.assertIn("__doc__", ns)
        self.assertIsNone(ns["__doc__"])
        self.assertIs(ns["__builtins__"], builtins)

    def test_test_entry_is_an_empty_dict(self):
        self.assertIs(type(korrin.__test__), dict)
        self.assertEqual(korrin.__test__, {})


class CallableObjectsTest(unittest.TestCase):

    def test_functions_are_builtin_functions(self):
        for name in FUNCTIONS:
            with self.subTest(name=name):
                f = getattr(korrin, name)
                self.assertIs(type(f), types.BuiltinFunctionType)
                self.assertEqual(f.__name__, name)
                self.assertEqual(f.__module__, "korrin")
                self.assertIsNone(f.__doc__)

    def test_class_shape(self):
        veh = korrin.veh
        self.assertIs(type(veh), type)
        self.assertEqual(veh.__name__, "veh")
        self.assertEqual(veh.__qualname__, "veh")
        self.assertEqual(veh.__module__, "korrin")
        self.assertEqual(veh.__bases__, (object,))
        self.assertIsNone(veh.__doc__)
        # What the host adds to every class built without __slots__ aside,
        # the class namespace holds __module__ and __init__ only
        # (__qualname__ is taken out of it by the host when the class is
        # built).
        own = set(vars(veh)) - {"__dict__", "__weakref__", "__doc__"}
        self.assertEqual(own, {"__module__", "__init__"})

    def test_instances_use_an_ordinary_dict(self):
        r = korrin.veh(ROW)
        self.assertIs(type(r.__dict__), dict)
        r.extra = 1
        del r.No
        self.assertNotIn("No", vars(r))
        self.assertEqual(r.extra, 1)

    def test_init_names(self):
        init = vars(korrin.veh)["__init__"]
        self.assertEqual(init.__name__, "__init__")
        self.assertEqual(init.__qualname__, "veh.__init__")
        self.assertEqual(init.__module__, "korrin")
        self.assertIs(init.__globals__, vars(korrin))

    def test_init_binds_like_a_method(self):
        inst = korrin.veh.__new__(korrin.veh)
        bound = inst.__init__
        self.assertIsInstance(bound, types.MethodType)
        self.assertIs(bound.__self__, inst)
        self.assertIsNone(bound(ROW))
        self.assertEqual(inst.No, 5)

    def test_init_called_through_the_class(self):
        a = korrin.veh.__new__(korrin.veh)
        self.assertIsNone(korrin.veh.__init__(a, ROW))
        b = korrin.veh.__new__(korrin.veh)
        # The instance is an ordinary parameter: it binds by keyword too.
        self.assertIsNone(korrin.veh.__init__(infor_list=ROW, self=b))
        self.assertEqual(vars(a), vars(b))
        self.assertEqual(vars(b)["link"], 12)


class ArgumentBindingTest(unittest.TestCase):

    def check_type_error(self, f, args, kwargs, message):
        with self.assertRaises(TypeError) as cm:
            f(*args, **kwargs)
        self.assertEqual(str(cm.exception), message)
        return cm.exception

    def test_edge_case_table(self):
        v = object()
        t = (1, (2,))
        cases = [
            (korrin.run_time, (5,), {},
             count_error("run_time", 2, 1)),
            (korrin.korrin, (1, 2, 3, 4, 5), {},
             count_error("korrin", 4, 5)),
            (korrin.in_out_flow, (v,), {"sim_run_number": 1},
             count_error("in_out_flow", 3, 1)),
            (korrin.in_out_flow, (v, 2, 1), {"st": 2},
             "in_out_flow() got multiple values for keyword argument 'st'"),
            (korrin.change_rate, (v, 0.3), {"extra": 1},
             "change_rate() got an unexpected keyword argument 'extra'"),
            (korrin.toList, (), {"NestedTuple": t},
             "toList() takes no keyword arguments"),
            (korrin.veh, (), {}, count_error("__init__", 2, 1)),
        ]
        for f, args, kwargs, message in cases:
            with self.subTest(f=f.__name__, args=args, kwargs=kwargs):
                self.check_type_error(f, args, kwargs, message)

    def test_count_errors_without_keywords(self):
        cases = [
            ("change_rate", 2, ()), ("change_rate", 2, (1, 2, 3)),
            ("slop", 4, ()), ("slop", 4, (1, 2, 3)),
            ("follow_speed", 6, (1, 2, 3, 4, 5)),
            ("follow_speed", 6, (1, 2, 3, 4, 5, 6, 7)),
            ("korrin", 4, ()), ("korrin", 4, (1, 2, 3)),
            ("in_out_flow", 3, (1, 2)),
            ("travel_time_detect", 3, ()),
            ("travel_time_detect", 3, (1, 2, 3, 4)),
            ("run_time", 2, (1, 2, 3)),
        ]
        for name, n, args in cases:
            with self.subTest(name=name, args=args):
                self.check_type_error(getattr(korrin, name), args, {},
                                      count_error(name, n, len(args)))
        # The initialiser counts the instance.
        self.check_type_error(korrin.veh, (ROW, 2), {},
                              count_error("__init__", 2, 3))

    def test_keyword_mapping_errors(self):
        v = object()
        cases = [
            # Too many positional arguments wins over any keyword.
            (korrin.slop, (1, 2, 3, 4, 5), {"cur_lane": 1},
             count_error("slop", 4, 5)),
            # An empty mapping changes nothing.
            (korrin.slop, (1, 2, 3), {}, count_error("slop", 4, 3)),
            # The first unbound parameter without a keyword is reported,
            # by its position, even when later keywords are present.
            (korrin.follow_speed, (1, 2),
             {"pf": 3, "max_acc": 1, "max_dcc": 1},
             count_error("follow_speed", 6, 3)),
            (korrin.korrin, (1, 2), {"df_veh_infor": 3},
             count_error("korrin", 4, 3)),
            (korrin.change_rate, (v,), {"extra": 1},
             count_error("change_rate", 2, 1)),
            # All parameters bound: leftovers are walked in order.
            (korrin.change_rate, (v, 0.3), {"Vissim": v},
             "change_rate() got multiple values for keyword argument "
             "'Vissim'"),
            (korrin.in_out_flow, (v,),
             {"sim_run_number": 1, "st": 2, "extra": 3},
             "in_out_flow() got an unexpected keyword argument 'extra'"),
            (korrin.korrin, (1, 2, 3, 4), {"bogus": 1},
             "korrin() got an unexpected keyword argument 'bogus'"),
            (korrin.veh, (ROW,), {"self": 1},
             "__init__() got multiple values for keyword argument 'self'"),
            (korrin.veh, (ROW,), {"extra": 1},
             "__init__() got an unexpected keyword argument 'extra'"),
            (korrin.toList, (1,), {"x": 1},
             "toList() takes no keyword arguments"),
            (korrin.toList, (), {}, "toList() takes exactly one argument "
                                    "(0 given)"),
            (korrin.toList, (1, 2), {}, "toList() takes exactly one argument "
                                        "(2 given)"),
        ]
        for f, args, kwargs, message in cases:
            with self.subTest(f=f.__name__, args=args, kwargs=kwargs):
                self.check_type_error(f, args, kwargs, message)

    def test_first_offending_key_ends_the_call(self):
        v = object()
        self.check_type_error(
            korrin.change_rate, (v, 0.3), {"zzz": 1, "Vissim": 2},
            "change_rate() got an unexpected keyword argument 'zzz'")
        self.check_type_error(
            korrin.change_rate, (v, 0.3), {"Vissim": 2, "zzz": 1},
            "change_rate() got multiple values for keyword argument "
            "'Vissim'")

    def test_non_string_keyword(self):
        v = object()
        inst = korrin.veh.__new__(korrin.veh)
        cases = [
            ("slop", korrin.slop, (1, 2, 3, 4), {1: 2}),
            ("change_rate", korrin.change_rate, (v,),
             {"connected_vehicles_rate": 0.3, 1: 2}),
            ("run_time", korrin.run_time, (1, v), {1: 2}),
            # Through the class: the bound-method route lets the host
            # itself refuse the key before the initialiser sees it.
            ("__init__", korrin.veh.__init__, (inst, ROW), {1: 2}),
        ]
        for name, f, args, kwargs in cases:
            with self.subTest(name=name):
                # Called here, not through a Python helper, which would
                # refuse the key itself.
                try:
                    f(*args, **kwargs)
                except TypeError as exc:
                    e = exc
                else:
                    self.fail("no TypeError")
                if not korrin_entries(e):
                    self.skipTest("the interpreter refuses non-string "
                                  "keywords before the call: %s" % e)
                self.assertEqual(str(e),
                                 "%s() keywords must be strings" % name)
        self.assertEqual(vars(inst), {})

    def test_keywords_bind_in_any_order(self):
        sim = FakeVissim()
        self.assertIsNone(korrin.change_rate(connected_vehicles_rate=0.3,
                                             Vissim=sim))
        self.assertEqual(sim.rel_flows[2][1], {"RelFlow": 0.3})
        self.assertEqual(korrin.slop(pos_y=100, lane_x=1, cur_pos=150,
                                     cur_lane=2), 0.02)
        self.assertEqual(korrin.slop(2, 150, pos_y=100, lane_x=1), 0.02)
        self.assertEqual(
            korrin.follow_speed(36, 36, 100, max_dcc=8.5, max_acc=3.5,
                                pl=50), 42.98031337954212)
        sim = FakeVissim()
        self.assertEqual(korrin.run_time(Vissim=sim, time=2), 0)
        self.assertEqual(sim.steps, 2)
        sim = FakeVissim(tt_values={1: {"TravTm(2,3,All)": 9.5}})
        self.assertEqual(
            korrin.travel_time_detect(sim, sim_run_number=2, st=3), 9.5)
        r = korrin.veh(infor_list=ROW)
        self.assertEqual((r.link, r.Lane, r.No), (12, 1, 5))

    def test_binding_does_not_check_types(self):
        # Any object binds; only the body finds out what it can do with it.
        with self.assertRaises(TypeError) as cm:
            korrin.slop("a", 1, 2, 3)
        self.assertNotIn("positional", str(cm.exception))
        self.assertEqual(korrin.slop(cur_lane=True, cur_pos=2, lane_x=0,
                                     pos_y=0), 0.5)


class TracebackEntryTest(unittest.TestCase):

    def raised(self, f, *args, **kwargs):
        return raised(self, f, *args, **kwargs)

    def test_binding_errors_gain_the_callable_entry(self):
        cases = [(getattr(korrin, name), "korrin." + name)
                 for name in FUNCTIONS if name != "toList"]
        cases.append((korrin.veh, "korrin.veh.__init__"))
        for f, entry in cases:
            with self.subTest(entry=entry):
                e = self.raised(f)
                self.assertIsInstance(e, TypeError)
                self.assertEqual(korrin_entries(e), [entry])
                self.assertEqual(tb_names(e)[-1], entry)

    def test_toList_binding_errors_gain_no_entry(self):
        for args, kwargs in [((), {}), ((1, 2), {}), ((1,), {"a": 1})]:
            with self.subTest(args=args, kwargs=kwargs):
                e = self.raised(korrin.toList, *args, **kwargs)
                self.assertIsInstance(e, TypeError)
                self.assertEqual(korrin_entries(e), [])

    def test_body_errors_gain_one_entry(self):
        cases = [
            ("korrin.slop", ZeroDivisionError, korrin.slop, (1, 100, 2, 100)),
            ("korrin.follow_speed", ZeroDivisionError, korrin.follow_speed,
             (1, 1, 54, 50, 3.5, 8.5)),
            ("korrin.veh.__init__", IndexError, korrin.veh, ([],)),
            ("korrin.change_rate", TypeError, korrin.change_rate,
             (FakeVissim(), "0.3")),
            ("korrin.in_out_flow", KeyError, korrin.in_out_flow,
             (FakeVissim(dc_count=0), 600, 3)),
            ("korrin.run_time", TypeError, korrin.run_time,
             (2.5, FakeVissim())),
        ]
        for entry, kind, f, args in cases:
            with self.subTest(entry=entry):
                e = self.raised(f, *args)
                self.assertIsInstance(e, kind)
                self.assertEqual(korrin_entries(e), [entry])
                self.assertEqual(tb_names(e)[-1], entry)

    def test_entry_sits_above_the_frames_of_the_failing_code(self):
        # An error raised by Python code that the callable called keeps
        # that code's frames below the callable's entry.
        sim = FakeVissim(tt_values={})
        e = self.raised(korrin.travel_time_detect, sim, 3, 2)
        names = tb_names(e)
        self.assertEqual(korrin_entries(e), ["korrin.travel_time_detect"])
        below = traceback.extract_tb(e.__traceback__)[
            names.index("korrin.travel_time_detect") + 1:]
        self.assertTrue(below)
        for fs in below:
            self.assertTrue(fs.filename.endswith("fakesim.py"), fs.filename)

    def test_main_step_binding_error_entry(self):
        e = self.raised(korrin.korrin, 1, 2, 3)
        self.assertEqual(str(e), count_error("korrin", 4, 3))
        self.assertEqual(korrin_entries(e), ["korrin.korrin"])


class ResolvedBuiltinsTest(unittest.TestCase):
    """The builtins that the import resolved stay in use afterwards."""

    def test_rebinding_range_after_import_changes_nothing(self):
        saved = builtins.range

        def broken(*args):
            raise AssertionError("range looked up again")

        sim = FakeVissim(dc_count=2, dc_values={1: {"Vehs(1,2,All)": 4},
                                                2: {"Vehs(1,2,All)": 3}})
        builtins.range = broken
        try:
            steps = korrin.run_time(2, sim)
            flows = korrin.in_out_flow(sim, 2, 1)
        finally:
            builtins.range = saved
        self.assertEqual(steps, 0)
        self.assertEqual(sim.steps, 2)
        self.assertEqual(flows, (4, 3))


if __name__ == "__main__":
    unittest.main()
