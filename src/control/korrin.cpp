// The main step: platoons, lane changes and speed advice for one snapshot.
#include "control/step.hpp"
#include "module/binding.hpp"
#include "module/boundary.hpp"
#include "module/callables.hpp"

namespace korrin {

namespace {

struct Step : Callable {
    static constexpr const char* traceback_name = "korrin.korrin";
    static Ref run(PyObject*, const Arguments& args) {
        static Signature sig("korrin", {"Vissim", "vehsAttributes", "df_veh_infor", "cc0"});
        auto a = bind<4>(sig, args);
        StepState s;
        s.vissim = a[0].get();
        prepare_table(s, a[2].get());
        find_platoons(s);
        build_records(s, a[1].get());
        scan_neighbours(s);
        change_lanes(s, true);
        change_lanes(s, false);
        advise_speeds(s);
        return own(PyTuple_Pack(3, s.vissim, s.intensity.get(), s.intensity_more_2veh.get()));
    }
};

}  // namespace

FunctionEntry korrin_entry() { return function_entry<Step>(); }

}  // namespace korrin
