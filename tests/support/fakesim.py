"""Recording stand-in for the simulator's automation object model.

Every object reached from the root ``FakeVissim`` is a node with a path text
("Vissim", "Vissim.Net.Vehicles.ItemByKey(5)", ...).  Every attribute read,
call and subscription is appended to ``sim.log`` (one list shared by all
nodes) in the order it happens:

    ("get", path, name)      attribute read ``node.name``
    ("call", path, args)     call ``node(*args)``
    ("getitem", path, key)   subscription ``node[key]``

Names beginning with "__" are not part of the model: they raise
AttributeError and are not logged, so that host introspection stays quiet.
"""


class SimError(Exception):
    """The stand-in's own failure: missing key, unknown name, refused write."""


# kind -> {attribute name: child kind}; "method:<x>" children are callables.
_CHILDREN = {
    "root": {"Net": "net", "Simulation": "simulation"},
    "net": {
        "Vehicles": "vehicles",
        "VehicleCompositions": "compositions",
        "DataCollectionMeasurements": "datacollections",
        "VehicleTravelTimeMeasurements": "traveltimes",
    },
    "vehicles": {"ItemByKey": "method:vehicle"},
    "vehicle": {"AttValue": "method:veh_get", "SetAttValue": "method:veh_set"},
    "compositions": {"ItemByKey": "method:composition"},
    "composition": {"VehCompRelFlows": "relflows"},
    "relflow": {"AttValue": "method:rel_get", "SetAttValue": "method:rel_set"},
    "datacollections": {"ItemByKey": "method:datacollection"},
    "datacollection": {"AttValue": "method:dc_get"},
    "traveltimes": {"ItemByKey": "method:traveltime"},
    "traveltime": {"AttValue": "method:tt_get"},
    "simulation": {"RunSingleStep": "method:step"},
}

_ARITY = {"vehicle": 1, "composition": 1, "datacollection": 1,
          "traveltime": 1, "veh_get": 1, "rel_get": 1, "dc_get": 1,
          "tt_get": 1, "veh_set": 2, "rel_set": 2, "step": 0}


class _Node(object):
    """One object of the model: a kind, a path and an optional key."""

    def __init__(self, sim, path, kind, key=None):
        object.__setattr__(self, "_sim", sim)
        object.__setattr__(self, "_path", path)
        object.__setattr__(self, "_kind", kind)
        object.__setattr__(self, "_key", key)

    def __repr__(self):
        return "<node %s>" % self._path

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        sim = self._sim
        sim.log.append(("get", self._path, name))
        if self._kind == "datacollections" and name == "Count":
            return sim.dc_count
        child = _CHILDREN.get(self._kind, {}).get(name)
        if child is None:
            raise SimError("unknown attribute %r of %s" % (name, self._path))
        return _Node(sim, self._path + "." + name, child, self._key)

    def __setattr__(self, name, value):
        raise SimError("attribute assignment %s.%s" % (self._path, name))

    def __getitem__(self, k):
        sim = self._sim
        sim.log.append(("getitem", self._path, k))
        if self._kind != "relflows":
            raise SimError("%s is not subscriptable" % self._path)
        flows = sim.rel_flows[self._key]
        if not isinstance(k, int) or not 0 <= k < len(flows):
            raise SimError("no relative flow %r" % (k,))
        return _Node(sim, "%s[%r]" % (self._path, k), "relflow",
                     (self._key, k))

    def __call__(self, *args, **kwargs):
        if kwargs:
            raise TypeError("keyword arguments are not accepted")
        sim = self._sim
        sim.log.append(("call", self._path, args))
        if not self._kind.startswith("method:"):
            raise SimError("%s is not callable" % self._path)
        op = self._kind[7:]
        if len(args) != _ARITY[op]:
            raise TypeError("%s takes %d arguments (%d given)"
                            % (self._path, _ARITY[op], len(args)))
        return getattr(sim, "_op_" + op)(self, *args)


class FakeVissim(_Node):
    """Root of the stand-in; see the module docstring for the log format.

    vehicles:   {number: {attribute: value}}
    rel_flows:  {composition key: [dict per relative-flow entry]}
    dc_count:   value of Net.DataCollectionMeasurements.Count
    dc_values:  {measurement key: {attribute text: value}}
    tt_values:  {travel-time measurement key: {attribute text: value}}
    refuse:     set of (vehicle number, attribute) whose write fails
    fail_step_at: None or n, the n-th RunSingleStep call fails
    """

    def __init__(self, vehicles=None, rel_flows=None, dc_count=2,
                 dc_values=None, tt_values=None, refuse=(),
                 fail_step_at=None):
        _Node.__init__(self, self, "Vissim", "root")
        d = self.__dict__
        d["log"] = []
        d["vehicles"] = {} if vehicles is None else vehicles
        d["rel_flows"] = ({2: [{}, {}]} if rel_flows is None
                          else rel_flows)
        d["dc_count"] = dc_count
        d["dc_values"] = ({1: {}, 2: {}} if dc_values is None
                          else dc_values)
        d["tt_values"] = {1: {}} if tt_values is None else tt_values
        d["refuse"] = set(refuse)
        d["fail_step_at"] = fail_step_at
        d["steps"] = 0
        d["step_calls"] = 0
        d["write_log"] = []

    def __repr__(self):
        return "<FakeVissim>"

    def calls(self):
        """The calls of the log as [(path, args), ...]."""
        return [(e[1], e[2]) for e in self.log if e[0] == "call"]

    def writes(self):
        """Every accepted vehicle write as [(number, attribute, value)]."""
        return list(self.write_log)

    # -- operations ------------------------------------------------------
    def _child(self, node, kind, key):
        return _Node(self, "%s(%r)" % (node._path, key), kind, key)

    def _op_vehicle(self, node, no):
        if no not in self.vehicles:
            raise SimError("no vehicle %r" % (no,))
        return self._child(node, "vehicle", no)

    def _op_veh_get(self, node, name):
        attrs = self.vehicles[node._key]
        if name not in attrs:
            raise SimError("vehicle %r has no attribute %r"
                           % (node._key, name))
        return attrs[name]

    def _op_veh_set(self, node, name, value):
        if (node._key, name) in self.refuse:
            raise SimError("vehicle %r refuses %r" % (node._key, name))
        self.vehicles[node._key][name] = value
        self.write_log.append((node._key, name, value))
        return None

    def _op_composition(self, node, k):
        if k not in self.rel_flows:
            raise SimError("no vehicle composition %r" % (k,))
        return self._child(node, "composition", k)

    def _op_rel_get(self, node, name):
        k, i = node._key
        try:
            return self.rel_flows[k][i][name]
        except KeyError:
            raise SimError("relative flow has no attribute %r" % (name,))

    def _op_rel_set(self, node, name, value):
        k, i = node._key
        self.rel_flows[k][i][name] = value
        return None

    def _op_datacollection(self, node, k):
        if k not in self.dc_values:
            raise SimError("no data collection measurement %r" % (k,))
        return self._child(node, "datacollection", k)

    def _op_dc_get(self, node, text):
        values = self.dc_values[node._key]
        if text not in values:
            raise SimError("measurement %r has no %r" % (node._key, text))
        return values[text]

    def _op_traveltime(self, node, k):
        if k not in self.tt_values:
            raise SimError("no travel time measurement %r" % (k,))
        return self._child(node, "traveltime", k)

    def _op_tt_get(self, node, text):
        values = self.tt_values[node._key]
        if text not in values:
            raise SimError("measurement %r has no %r" % (node._key, text))
        return values[text]

    def _op_step(self, node):
        self.__dict__["step_calls"] += 1
        if self.fail_step_at is not None and \
                self.step_calls == self.fail_step_at:
            raise SimError("simulation step %d failed" % self.step_calls)
        self.__dict__["steps"] += 1
        return None
