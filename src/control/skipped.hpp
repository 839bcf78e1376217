// The list of lead cars a lane-change pass skipped.  It only ever grows at
// its end and is printed after every completed lead car, so its text is
// kept as it grows: while the print is the interpreter's own and every item
// is an exact int, float or str (whose text never changes), each print gets
// that text, ready made, in place of the list.  Otherwise the list is made
// from the items, and from then on the list itself is what is printed.
#ifndef KORRIN_CONTROL_SKIPPED_HPP
#define KORRIN_CONTROL_SKIPPED_HPP

#include "module/host.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace korrin {

class Skipped {
public:
    void append(PyObject* no);
    // print(list), or print of the list's text where that writes the same.
    void print();

private:
    // Extends text_ over the items added since; false when an item's text
    // is not fixed.
    bool extend_text();
    Ref line();

    std::vector<Ref> items_;
    Ref list_;               // the host list, once there is one
    std::string text_ = "[";  // "[" and the items' texts so far, UTF-8
    std::size_t texted_ = 0;  // items whose text is in text_
    bool ascii_ = true;
    Ref line_;               // text_ + "]" as last printed, until an append
};

}  // namespace korrin

#endif
