#include "control/skipped.hpp"

#include "core/float_repr.hpp"

#include <charconv>
#include <cstring>

namespace korrin {

namespace {

// Appends repr(item) for an exact int, float or str, whose text depends on
// nothing but its value; false for anything else.  Ints beyond 64 bits are
// left to the list: their repr can be refused under the interpreter's
// limit on digits, and that limit can change.
bool append_repr(PyObject* item, std::string& text, bool& ascii) {
    char buffer[40];
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0) return false;
        if (value == -1 && PyErr_Occurred()) throw_error();
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
        text.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
        return true;
    }
    Ref repr;
    if (PyFloat_CheckExact(item)) {
        const std::size_t length = float_repr(PyFloat_AS_DOUBLE(item), buffer);
        if (length > 0) {
            text.append(buffer, length);
            return true;
        }
        repr = own(PyObject_Repr(item));
    } else if (PyUnicode_CheckExact(item)) {
        repr = own(PyObject_Repr(item));
    } else {
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(repr.get(), &size);
    if (data == nullptr) throw_error();
    if (!PyUnicode_IS_ASCII(repr.get())) ascii = false;
    text.append(data, static_cast<std::size_t>(size));
    return true;
}

}  // namespace

void Skipped::append(PyObject* no) {
    if (list_) {
        check(PyList_Append(list_.get(), no));
        return;
    }
    items_.push_back(Ref::borrow(no));
    line_.reset();
}

bool Skipped::extend_text() {
    for (; texted_ < items_.size(); ++texted_) {
        if (texted_ > 0) text_.append(", ", 2);
        if (!append_repr(items_[texted_].get(), text_, ascii_)) return false;
    }
    return true;
}

Ref Skipped::line() {
    const std::size_t size = text_.size() + 1;
    if (!ascii_) {
        text_.push_back(']');
        PyObject* text = PyUnicode_DecodeUTF8(text_.data(), static_cast<Py_ssize_t>(size), nullptr);
        text_.pop_back();
        return own(text);
    }
    Ref text = own(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
    Py_UCS1* data = PyUnicode_1BYTE_DATA(text.get());
    std::memcpy(data, text_.data(), text_.size());
    data[text_.size()] = ']';
    return text;
}

void Skipped::print() {
    if (!list_) {
        if (print_is_builtin() && extend_text()) {
            if (!line_) line_ = line();
            korrin::print(line_.get());
            return;
        }
        const std::size_t count = items_.size();
        list_ = own(PyList_New(static_cast<Py_ssize_t>(count)));
        for (std::size_t k = 0; k < count; ++k) {
            PyList_SET_ITEM(list_.get(), static_cast<Py_ssize_t>(k), items_[k].release());
        }
        items_.clear();
        std::string().swap(text_);
    }
    korrin::print(list_.get());
}

}  // namespace korrin
