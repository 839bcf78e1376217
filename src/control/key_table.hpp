// Vehicle numbers as dense ids, with the interpreter's own dict semantics:
// keys match when they hash alike and compare equal (5 finds 5.0), and the
// first object stored for a key stays its representative.  The step keeps
// its maps as arrays indexed by these ids.
#ifndef KORRIN_CONTROL_KEY_TABLE_HPP
#define KORRIN_CONTROL_KEY_TABLE_HPP

#include "core/error.hpp"

#include <cstdint>
#include <vector>

namespace korrin {

// Keys whose hashing and comparing run no code and give the same answer
// every time, so that a lookup made once can stand for the next ones.
inline bool plain_key(PyObject* key) {
    return PyLong_CheckExact(key) || PyUnicode_CheckExact(key) || PyFloat_CheckExact(key);
}

class KeyTable {
public:
    static constexpr int absent = -1;

    // Room for `count` keys without growing.
    void reserve(std::size_t count) {
        keys_.reserve(count);
        hashes_.reserve(count);
        if ((count + 1) * 2 > ids_.size()) grow(count);
    }

    // The id of `key`, or `absent`.  Hashing and comparing may run code.
    int find(PyObject* key) {
        const Py_hash_t hash = hash_of(key);
        return ids_.empty() ? absent : ids_[probe(key, hash)];
    }

    // The id of `key`, adding it when it is new.
    int insert(PyObject* key) {
        const Py_hash_t hash = hash_of(key);
        if ((keys_.size() + 1) * 2 > ids_.size()) grow(keys_.size() + 1);
        std::size_t slot = probe(key, hash);
        if (ids_[slot] != absent) return ids_[slot];
        // The comparisons may have run code; the table itself is private,
        // so the slot found is still the right one.
        const int id = static_cast<int>(keys_.size());
        keys_.push_back(Ref::borrow(key));
        if (!plain_key(key)) only_plain_ = false;
        hashes_.push_back(hash);
        ids_[slot] = id;
        return id;
    }

    // True while every key stored is plain: looking up a plain key then runs
    // no code (a lookup compares the key with stored keys of the same hash).
    bool only_plain() const { return only_plain_; }

private:
    static Py_hash_t hash_of(PyObject* key) {
        const Py_hash_t hash = PyObject_Hash(key);
        if (hash == -1) throw_error();
        return hash;
    }

    // Spreads consecutive numbers, whose hashes are themselves, over the table.
    static std::size_t spread(Py_hash_t hash) {
        const std::uint64_t mixed = static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed >> 32);
    }

    // The slot holding `key`, or the empty slot where it belongs.
    std::size_t probe(PyObject* key, Py_hash_t hash) const {
        const std::size_t mask = ids_.size() - 1;
        std::size_t slot = spread(hash) & mask;
        while (true) {
            const int id = ids_[slot];
            if (id == absent) return slot;
            PyObject* stored = keys_[static_cast<std::size_t>(id)].get();
            if (stored == key) return slot;
            if (hashes_[static_cast<std::size_t>(id)] == hash) {
                if (check(PyObject_RichCompareBool(stored, key, Py_EQ))) return slot;
            }
            slot = (slot + 1) & mask;
        }
    }

    void grow(std::size_t count) {
        std::size_t capacity = ids_.empty() ? 16 : ids_.size() * 2;
        while ((count + 1) * 2 > capacity) capacity *= 2;
        ids_.assign(capacity, absent);
        const std::size_t mask = capacity - 1;
        for (std::size_t id = 0; id < keys_.size(); ++id) {
            std::size_t slot = spread(hashes_[id]) & mask;
            while (ids_[slot] != absent) slot = (slot + 1) & mask;
            ids_[slot] = static_cast<int>(id);
        }
    }

    std::vector<Ref> keys_;
    std::vector<Py_hash_t> hashes_;
    std::vector<int> ids_;
    bool only_plain_ = true;
};

}  // namespace korrin

#endif
