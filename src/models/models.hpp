// The vehicle record and the kinematic formulas, usable from C++ as well as
// through their exported callables.
#ifndef KORRIN_MODELS_MODELS_HPP
#define KORRIN_MODELS_MODELS_HPP

#include "core/ref.hpp"

namespace korrin {

// The car-following speed (km/h) of a vehicle at speed `vl` and position
// `pl` behind a vehicle at `vf`, `pf`.
Ref follow_speed(PyObject* vf, PyObject* vl, PyObject* pf, PyObject* pl, PyObject* max_acc,
                 PyObject* max_dcc);

// Slope (cur_lane - lane_x) / (cur_pos - pos_y).
Ref slop(PyObject* cur_lane, PyObject* cur_pos, PyObject* lane_x, PyObject* pos_y);

// Fills a record from one vehicle attribute row.
void veh_init(PyObject* self, PyObject* infor_list);

// Nested tuples and lists as nested lists; anything else unchanged.
Ref to_list(PyObject* nested);

// int() of part `part` of `text.split("-")`, the way the record reads the
// link and lane from a row's first item.  `text` is any object.
Ref lane_text_part(PyObject* text, Py_ssize_t part);

// int() of an exact str.
Ref int_of_text(PyObject* text);

// The value of an exact float, or of an exact int small enough that double
// arithmetic on it matches the interpreter's own; false for anything else.
bool plain_number(PyObject* obj, double& out);

}  // namespace korrin

#endif
