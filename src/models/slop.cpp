// Slope of the line through two (lane, position) points.
#include "models/models.hpp"

#include "module/binding.hpp"
#include "module/boundary.hpp"
#include "module/callables.hpp"
#include "module/host.hpp"

namespace korrin {

Ref slop(PyObject* cur_lane, PyObject* cur_pos, PyObject* lane_x, PyObject* pos_y) {
    double a, b, c, d;
    if (plain_number(cur_lane, a) && plain_number(cur_pos, b) && plain_number(lane_x, c) &&
        plain_number(pos_y, d)) {
        const double denominator = b - d;
        if (denominator != 0.0) return own(PyFloat_FromDouble((a - c) / denominator));
    }
    Ref numerator = own(PyNumber_Subtract(cur_lane, lane_x));
    Ref denominator = own(PyNumber_Subtract(cur_pos, pos_y));
    return own(PyNumber_TrueDivide(numerator.get(), denominator.get()));
}

namespace {

struct Slop : Callable {
    static constexpr const char* traceback_name = "korrin.slop";
    static Ref run(PyObject*, const Arguments& args) {
        static Signature sig("slop", {"cur_lane", "cur_pos", "lane_x", "pos_y"});
        auto a = bind<4>(sig, args);
        return slop(a[0].get(), a[1].get(), a[2].get(), a[3].get());
    }
};

}  // namespace

FunctionEntry slop_entry() { return function_entry<Slop>(); }

}  // namespace korrin
