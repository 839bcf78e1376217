// The working state of one call of the main step, shared by its stages.
//
// The vehicle table is read once into plain vectors of cells.  Vehicle
// numbers become ids of a `KeyTable`, and every map of the step is an array
// indexed by those ids (`absent` / empty where the map has no entry).
#ifndef KORRIN_CONTROL_STEP_HPP
#define KORRIN_CONTROL_STEP_HPP

#include "control/key_table.hpp"
#include "module/host.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korrin {

// One column of the table as a host list that only the step holds: nothing
// else can reach or change it, so its cells are read without references of
// their own.
class Cells {
public:
    Cells() = default;
    // Takes a list; a list someone else also holds is copied first.
    explicit Cells(Ref list);
    PyObject* operator[](std::size_t k) const { return PyList_GET_ITEM(list_.get(), static_cast<Py_ssize_t>(k)); }
    std::size_t size() const { return list_ ? static_cast<std::size_t>(PyList_GET_SIZE(list_.get())) : 0; }

private:
    Ref list_;
};

// The sorted vehicle table, one list per column, in sorted order.
struct Table {
    Ref sorted;
    Cells lane;
    Cells veh_type;
    Cells no;
    Cells label;
    Cells pos;
    // The Pos cells once more, each beside its value, while every cell is
    // an exact float: a position is then read from one place.
    struct PosCell {
        double value;
        PyObject* cell;
    };
    std::vector<PosCell> pos_cells;
    std::size_t size() const { return no.size(); }
};

// One vehicle record.  When the module's own record class is in use the
// record is not built as an object: the values it would hold are kept here,
// since nothing else can see it.  Otherwise `instance` is the object the
// bound name `veh` returned, and its attributes are read when needed.
struct Record {
    Ref instance;
    Ref follow_dist;  // own records only
    Ref lane;         // own records only: the lane as an int
    // FollowDist's value, where it is an exact float (own records only).
    double follow_value = 0.0;
    bool follow_float = false;

    void keep_follow_dist(Ref value) {
        follow_float = PyFloat_CheckExact(value.get());
        if (follow_float) follow_value = PyFloat_AS_DOUBLE(value.get());
        follow_dist = std::move(value);
    }
};

// One entry of car_follow.  Its member list stays a run of sorted positions
// until code outside the step could see it (it is printed when a pass cuts
// it); from then on it is that host list, and only the list counts.
struct Platoon {
    Ref key;                     // the lead car's number as first stored
    int key_position = -1;       // the sorted position that number came from
    const int* run = nullptr;    // sorted positions, frontmost first
    std::size_t run_size = 0;
    Ref members;                 // the host list, once there is one
};

// A number that stays unboxed while it is an exact float.
class Number {
public:
    static Number of(PyObject* obj) {
        Number n;
        if (PyFloat_CheckExact(obj)) {
            n.unboxed_ = true;
            n.value_ = PyFloat_AS_DOUBLE(obj);
        } else {
            n.obj_ = Ref::borrow(obj);
        }
        return n;
    }
    static Number of(Ref obj) {
        if (PyFloat_CheckExact(obj.get())) return of(obj.get());
        Number n;
        n.obj_ = std::move(obj);
        return n;
    }
    static Number of(double value) {
        Number n;
        n.unboxed_ = true;
        n.value_ = value;
        return n;
    }
    // The value of the exact float `kept`, which outlives the Number.
    static Number of(double value, PyObject* kept) {
        Number n = of(value);
        n.kept_ = kept;
        return n;
    }
    bool unboxed() const { return unboxed_; }
    double value() const { return value_; }
    // The host object, boxed on demand.
    PyObject* object() {
        if (!obj_) obj_ = kept_ ? Ref::borrow(kept_) : own(PyFloat_FromDouble(value_));
        return obj_.get();
    }

private:
    bool unboxed_ = false;
    double value_ = 0.0;
    PyObject* kept_ = nullptr;
    Ref obj_;
};

// a - b, as the interpreter computes it.
inline Number subtract(Number& a, Number& b) {
    if (a.unboxed() && b.unboxed()) return Number::of(a.value() - b.value());
    return Number::of(own(PyNumber_Subtract(a.object(), b.object())));
}

// `a op b` followed by a truth test.
inline bool compare(Number& a, Number& b, int op) {
    if (a.unboxed() && b.unboxed()) {
        switch (op) {
        case Py_LT: return a.value() < b.value();
        case Py_LE: return a.value() <= b.value();
        case Py_GT: return a.value() > b.value();
        default: break;
        }
    }
    return compare(a.object(), b.object(), op);
}

// What the step's maps hold for one vehicle number; -1 where a map has no
// entry.
struct KeyEntry {
    int record = -1;       // index_veh: the record
    int position = -1;     // no_index: the sorted position (stands for the row label)
    int left_later = -1;   // neighbours, as sorted positions
    int left_front = -1;
    int right_later = -1;
    int right_front = -1;
    int platoon = -1;      // car_follow: index into StepState::car_follow
    Ref lead;              // vehicle_front: the leading target's number
};

struct StepState {
    PyObject* vissim = nullptr;
    Table table;
    KeyTable keys;
    std::vector<KeyEntry> entries;      // by key id
    std::vector<Record> records;
    std::vector<Platoon> car_follow;    // in insertion order
    std::vector<int> platoon_positions; // what the runs of car_follow point into
    std::vector<int> lane_1, lane_2;    // sorted positions, rearmost first
    // By sorted position: the key id of the table's number there, or -1 where
    // that number is not a plain key.  Set by the neighbour scan, after the
    // last key is added.
    std::vector<int> position_ids;
    Ref intensity;
    Ref intensity_more_2veh;

    // Room for `count` vehicle numbers.
    void reserve(std::size_t count) {
        keys.reserve(count);
        if (entries.size() < count) entries.resize(count);
    }
    // The entry of `key`, added when the key is new.  The reference holds
    // until the next insertion.
    KeyEntry& insert(PyObject* key) { return entry(insert_id(key)); }
    KeyEntry& entry(int id) { return entries[static_cast<std::size_t>(id)]; }
    int insert_id(PyObject* key) {
        const std::size_t id = static_cast<std::size_t>(keys.insert(key));
        if (id >= entries.size()) entries.resize(std::max(id + 1, entries.size() * 2));
        return static_cast<int>(id);
    }
    // The entry of `key`, or null when no map has it.
    const KeyEntry* find(PyObject* key) {
        const int id = keys.find(key);
        return id < 0 ? nullptr : &entries[static_cast<std::size_t>(id)];
    }
    // find(key) for the table's number at sorted position `position` (or
    // -1 for a number from elsewhere).  Where the lookup would run no code,
    // it can only find the entry the scan found for that position, which is
    // then taken without one.
    const KeyEntry* find_at(PyObject* key, int position) {
        if (position >= 0 && keys.only_plain()) {
            const int id = position_ids[static_cast<std::size_t>(position)];
            if (id >= 0) return &entries[static_cast<std::size_t>(id)];
        }
        return find(key);
    }
};

// The member list of a platoon as a host list, made on first use.
PyObject* member_list(StepState& s, Platoon& platoon);

// The stages, in the order they run.
void prepare_table(StepState& s, PyObject* df_veh_infor);
void find_platoons(StepState& s);
void build_records(StepState& s, PyObject* vehs_attributes);
void scan_neighbours(StepState& s);
void change_lanes(StepState& s, bool left);
void advise_speeds(StepState& s);

// index_veh[no] and no_index[no]; -1 when the map has no entry.  `at` is
// the sorted position `no` was taken from, as for StepState::find_at.
inline int record_of(StepState& s, PyObject* no, int at = -1) {
    const KeyEntry* e = s.find_at(no, at);
    return e ? e->record : -1;
}
inline int position_of(StepState& s, PyObject* no, int at = -1) {
    const KeyEntry* e = s.find_at(no, at);
    return e ? e->position : -1;
}

// The record's FollowDist and its lane as the int the passes write.
Number follow_dist(StepState& s, int record);
Ref record_lane(StepState& s, int record);

// The Pos cell at a sorted position.
inline Number pos_at(StepState& s, int position) {
    const std::size_t k = static_cast<std::size_t>(position);
    if (!s.table.pos_cells.empty()) return Number::of(s.table.pos_cells[k].value, s.table.pos_cells[k].cell);
    return Number::of(s.table.pos[k]);
}

}  // namespace korrin

#endif
