// Vehicle records, the label map and the neighbour maps.
#include "control/neighbours.hpp"
#include "control/step.hpp"
#include "models/models.hpp"
#include "module/boundary.hpp"
#include "core/prefetch.hpp"

#include <algorithm>
#include <numeric>

namespace korrin {

namespace {

// True while `cls` is the module's own record class, unchanged since
// import: building an instance of it then runs no code but ours, and the
// instance is never seen by anyone else.
bool own_record_class(PyObject* cls) {
    const Host& h = host();
    if (cls != h.own_veh) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    const auto& shape = h.own_veh_shape;
    if (type->tp_mro != shape.mro || type->tp_new != shape.tp_new || type->tp_init != shape.tp_init ||
        type->tp_setattro != PyObject_GenericSetAttr || type->tp_getattro != PyObject_GenericGetAttr ||
        PyDict_Size(type->tp_dict) != shape.dict_size) {
        return false;
    }
    PyObject* init = PyDict_GetItemWithError(type->tp_dict, names().dunder_init);
    return init != nullptr && init == h.own_veh_init;
}

// The link and lane of a first item of the plain form "12-1" (or
// "12-1-..."): both parts plain digits.  False for anything else.
bool plain_link_lane(PyObject* text, long& lane) {
    compat::ready(text);
    if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return false;
    const Py_UCS1* p = PyUnicode_1BYTE_DATA(text);
    const Py_UCS1* end = p + PyUnicode_GET_LENGTH(text);
    long parts[2] = {0, 0};
    for (long& part : parts) {
        const Py_UCS1* start = p;
        while (p < end && *p >= '0' && *p <= '9' && p - start < 9) part = part * 10 + (*p++ - '0');
        if (p == start || (p < end && *p != '-')) return false;
        if (&part == &parts[0]) {
            if (p == end) return false;
            ++p;
        }
    }
    lane = parts[1];
    return true;
}

// Reads a row exactly as the record's initialiser does, keeping the
// values the step uses.  Returns false when reading it may have run code.
bool read_row(PyObject* row, Record& record, Ref& no, Ref& lead) {
    try {
        const bool list = PyList_CheckExact(row);
        if ((list || PyTuple_CheckExact(row)) && Py_SIZE(row) > 0) {
            PyObject** items = PySequence_Fast_ITEMS(row);
            if (PyUnicode_CheckExact(items[0])) {
                // Nothing below runs code, so the row cannot change under us
                // and only the items kept need reading.
                long lane = 0;
                if (plain_link_lane(items[0], lane)) {
                    record.lane = own(PyLong_FromLong(lane));
                } else {
                    lane_text_part(items[0], 0);
                    record.lane = lane_text_part(items[0], 1);
                }
                if (Py_SIZE(row) < 9) raise(PyExc_IndexError, list ? "list index out of range" : "tuple index out of range");
                no = Ref::borrow(items[1]);
                record.keep_follow_dist(Ref::borrow(items[5]));
                lead = Ref::borrow(items[6]);
                return true;
            }
        }
        {
            Ref first = item(row, 0);
            lane_text_part(first.get(), 0);
        }
        {
            Ref first = item(row, 0);
            record.lane = lane_text_part(first.get(), 1);
        }
        no = item(row, 1);
        item(row, 2);
        item(row, 3);
        item(row, 4);
        record.keep_follow_dist(item(row, 5));
        lead = item(row, 6);
        item(row, 7);
        item(row, 8);
        return false;
    } catch (const PyError&) {
        add_traceback("korrin.veh.__init__");
        throw;
    }
}

// int() of a Lane cell as a long long, when the cell is an exact str of
// plain digits or an exact int that fits; false otherwise, with nothing done.
bool plain_lane(PyObject* cell, long long& out) {
    if (PyLong_CheckExact(cell)) {
        int overflow = 0;
        out = PyLong_AsLongLongAndOverflow(cell, &overflow);
        return overflow == 0 && !(out == -1 && PyErr_Occurred());
    }
    if (!PyUnicode_CheckExact(cell)) return false;
    compat::ready(cell);
    if (PyUnicode_KIND(cell) != PyUnicode_1BYTE_KIND) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
    if (length == 0 || length > 18) return false;
    const Py_UCS1* text = PyUnicode_1BYTE_DATA(cell);
    long long value = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// The lanes as numbers that order like their int() values do, converted
// from the front of the table backwards.  Lanes beyond the range of long
// long make every lane its rank among all lanes.
std::vector<long long> lane_numbers(const Cells& cells) {
    const std::size_t n = cells.size();
    std::vector<long long> lanes(n, 0);
    std::vector<Ref> big;  // int() results that do not fit, by position
    for (std::size_t k = n; k-- > 0;) {
        PyObject* cell = cells[k];
        if (plain_lane(cell, lanes[k])) continue;
        Ref value = PyUnicode_CheckExact(cell) ? int_of_text(cell) : own(PyNumber_Long(cell));
        int overflow = 0;
        lanes[k] = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
        if (lanes[k] == -1 && PyErr_Occurred()) throw_error();
        if (overflow != 0) {
            if (big.empty()) big.resize(n);
            big[k] = std::move(value);
        }
    }
    if (big.empty()) return lanes;
    for (std::size_t k = 0; k < n; ++k) {
        if (!big[k]) big[k] = own(PyLong_FromLongLong(lanes[k]));
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto less = [&big](std::size_t a, std::size_t b) {
        return check(PyObject_RichCompareBool(big[a].get(), big[b].get(), Py_LT)) != 0;
    };
    std::sort(order.begin(), order.end(), less);
    long long rank = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j > 0 && less(order[j - 1], order[j])) ++rank;
        lanes[order[j]] = rank;
    }
    return lanes;
}

// What a plain row gives a record.
struct PlainRow {
    Ref no;
    Ref follow_dist;
    Ref lead;
    long lane;
    double follow_value;
    bool follow_float;
};

// Reads rows of a list or tuple of rows from `start` on, as long as they
// are plain (a list or tuple of at least nine items whose first item is a
// plain "link-lane" text and whose number is a plain key) and at most
// `batch` of them, then enters them.  The rows of a batch are loaded level
// by level (the rows, their item arrays, the items), each level asked for
// as a whole before it is read, so that the loads overlap instead of
// waiting for one another.  Reading runs no code; entering the numbers can
// (a stored number of another type may compare itself), so the values are
// held before any is entered.  Returns how many rows it took.
Py_ssize_t read_plain_rows(StepState& s, PyObject* rows, Py_ssize_t start, Py_ssize_t count) {
    constexpr Py_ssize_t batch = 64;
    PlainRow plain[batch];
    const Py_ssize_t end = std::min({count, Py_SIZE(rows), start + batch});
    PyObject** row = PySequence_Fast_ITEMS(rows);
    for (Py_ssize_t i = start; i < end; ++i) prefetch(row[i]);
    for (Py_ssize_t i = start; i < end; ++i) {
        if (PyList_CheckExact(row[i])) prefetch(PySequence_Fast_ITEMS(row[i]));
    }
    for (Py_ssize_t i = start; i < end; ++i) {
        PyObject* r = row[i];
        if ((PyList_CheckExact(r) || PyTuple_CheckExact(r)) && Py_SIZE(r) >= 9) {
            PyObject** items = PySequence_Fast_ITEMS(r);
            prefetch(items[0]);
            prefetch(items[1]);
            prefetch(items[5]);
            prefetch(items[6]);
        }
    }
    Py_ssize_t taken = 0;
    for (Py_ssize_t i = start; i < end; ++i, ++taken) {
        PyObject* r = row[i];
        if (!(PyList_CheckExact(r) || PyTuple_CheckExact(r)) || Py_SIZE(r) < 9) break;
        PyObject** items = PySequence_Fast_ITEMS(r);
        PlainRow& p = plain[taken];
        if (!PyUnicode_CheckExact(items[0]) || !plain_link_lane(items[0], p.lane) || !plain_key(items[1])) break;
        p.no = Ref::borrow(items[1]);
        p.follow_dist = Ref::borrow(items[5]);
        p.follow_float = PyFloat_CheckExact(items[5]);
        p.follow_value = p.follow_float ? PyFloat_AS_DOUBLE(items[5]) : 0.0;
        p.lead = Ref::borrow(items[6]);
    }
    for (Py_ssize_t k = 0; k < taken; ++k) {
        PlainRow& p = plain[k];
        Record record;
        record.lane = own(PyLong_FromLong(p.lane));
        record.follow_dist = std::move(p.follow_dist);
        record.follow_float = p.follow_float;
        record.follow_value = p.follow_value;
        const int index = static_cast<int>(s.records.size());
        s.records.push_back(std::move(record));
        KeyEntry& entry = s.insert(p.no.get());
        entry.record = index;
        if (p.lead.get() != Py_None) entry.lead = std::move(p.lead);
    }
    return taken;
}

}  // namespace

void build_records(StepState& s, PyObject* vehs_attributes) {
    const Names& n = names();
    const Py_ssize_t count = check_size(PyObject_Size(vehs_attributes));
    s.records.reserve(static_cast<std::size_t>(count));
    // Rows and table mostly hold the same numbers: room for the larger
    // count keeps the key table dense (it grows if need be).
    s.reserve(std::max(s.table.size(), static_cast<std::size_t>(count)));
    Ref cls;
    bool settled = false;  // no code has run since `cls` was looked up and checked
    bool own_class = false;
    const bool plain_rows = PyList_CheckExact(vehs_attributes) || PyTuple_CheckExact(vehs_attributes);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!settled) {
            cls = lookup_global(n.veh);
            own_class = own_record_class(cls.get());
        }
        if (own_class && plain_rows) {
            const Py_ssize_t taken = read_plain_rows(s, vehs_attributes, i, count);
            if (taken > 0) {
                i += taken - 1;
                settled = s.keys.only_plain();
                continue;
            }
        }
        Ref row = item(vehs_attributes, i);
        Record record;
        const int index = static_cast<int>(s.records.size());
        settled = false;
        if (own_class) {
            Ref no, lead;
            settled = read_row(row.get(), record, no, lead) && plain_rows && plain_key(no.get()) && s.keys.only_plain();
            s.records.push_back(std::move(record));
            KeyEntry& entry = s.insert(no.get());
            entry.record = index;
            if (lead.get() != Py_None) entry.lead = std::move(lead);
        } else {
            record.instance = call(cls.get(), {row.get()});
            PyObject* vehicle = record.instance.get();
            s.records.push_back(std::move(record));
            Ref no = getattr(vehicle, n.No);
            s.insert(no.get()).record = index;
            Ref lead = getattr(vehicle, n.LeadTargNo);
            if (lead.get() != Py_None) {
                Ref value = getattr(vehicle, n.LeadTargNo);
                Ref key = getattr(vehicle, n.No);
                s.insert(key.get()).lead = std::move(value);
            }
        }
    }
}

void scan_neighbours(StepState& s) {
    const Table& t = s.table;
    const std::size_t n = t.size();
    std::vector<int> ids(n);
    s.position_ids.assign(n, -1);
    for (std::size_t k = 0; k < n; ++k) {
        ids[k] = s.insert_id(t.no[k]);
        s.entry(ids[k]).position = static_cast<int>(k);
        if (plain_key(t.no[k])) s.position_ids[k] = ids[k];
    }
    if (n < 2) return;
    const std::vector<long long> lanes = lane_numbers(t.lane);
    const NeighbourSearch found = search_neighbours(lanes);
    for (std::size_t i = n - 1; i >= 1; --i) {
        KeyEntry& entry = plain_key(t.no[i]) && s.keys.only_plain() ? s.entry(ids[i]) : s.insert(t.no[i]);
        const int behind = static_cast<int>(found.behind[i]);
        const long long own_lane = lanes[i];
        const long long behind_lane = lanes[static_cast<std::size_t>(behind)];
        if (own_lane > behind_lane) {
            entry.right_later = behind;
        } else if (own_lane < behind_lane) {
            entry.left_later = behind;
        }
        const int ahead = static_cast<int>(found.ahead[i]);
        const long long ahead_lane = lanes[static_cast<std::size_t>(ahead)];
        if (own_lane > ahead_lane) {
            entry.right_front = ahead;
        } else if (own_lane < ahead_lane) {
            entry.left_front = ahead;
        }
    }
}

Number follow_dist(StepState& s, int record) {
    const Record& r = s.records[static_cast<std::size_t>(record)];
    if (r.instance) return Number::of(getattr(r.instance.get(), names().FollowDist));
    // The record holds the object for the rest of the step.
    if (r.follow_float) return Number::of(r.follow_value, r.follow_dist.get());
    return Number::of(r.follow_dist.get());
}

Ref record_lane(StepState& s, int record) {
    const Record& r = s.records[static_cast<std::size_t>(record)];
    if (r.instance) return getattr(r.instance.get(), names().Lane);
    return r.lane.copy();
}

}  // namespace korrin
