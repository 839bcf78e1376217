// Platoon detection on plain data: runs of consecutive connected vehicles
// in each lane, walked from the front of the lane backwards.
#ifndef KORRIN_CONTROL_PLATOONS_HPP
#define KORRIN_CONTROL_PLATOONS_HPP

#include <cstddef>
#include <utility>
#include <vector>

namespace korrin {

class PlatoonScan {
public:
    // The vehicles of every run, lead car first, run after run.
    std::vector<int> members;
    // Every non-empty run closed so far, as [begin, end) into `members`, in
    // the order of closing.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // (key, number of vehicles), one entry per platoon, in key order.
    std::vector<std::pair<long, long>> lengths;

    // Scans one lane.  `positions` are the lane's sorted positions, rearmost
    // first; `connected(position)` tells whether that vehicle is connected
    // and is asked once per vehicle and once more for the rearmost one.
    template <class Connected>
    void lane(const std::vector<int>& positions, Connected connected) {
        for (std::size_t k = positions.size(); k-- > 0;) {
            if (connected(positions[k])) {
                ++n_;
                count(n_index_, n_);
                p_ = n_index_;
                members.push_back(positions[k]);
            } else {
                close();
            }
        }
        if (!positions.empty() && connected(positions[0])) close();
    }

    // Moves the counters on to the next lane, well clear of this lane's keys.
    void next_lane() {
        n_ = 0;
        n_index_ += 100;
        p_ = n_index_;
    }

    // Mean platoon size and share of platoons of two or more; false when
    // there is no platoon (both statistics then stay the int 0).
    bool statistics(double& intensity, double& intensity_more_2veh) const {
        if (lengths.empty()) return false;
        long total = 0;
        long more = 0;
        for (const auto& entry : lengths) {
            total += entry.second;
            if (entry.second > 1) ++more;
        }
        const double m = static_cast<double>(lengths.size());
        intensity = static_cast<double>(total) / m;
        intensity_more_2veh = static_cast<double>(more) / m;
        return true;
    }

private:
    void count(long key, long value) {
        if (!lengths.empty() && lengths.back().first == key) {
            lengths.back().second = value;
        } else {
            lengths.emplace_back(key, value);
        }
    }

    void close() {
        n_index_ = p_ + 1;
        n_ = 0;
        if (members.size() > run_begin_) runs.emplace_back(run_begin_, members.size());
        run_begin_ = members.size();
    }

    long n_ = 0;
    long n_index_ = 1;
    long p_ = 1;
    std::size_t run_begin_ = 0;  // where the run being collected starts
};

}  // namespace korrin

#endif
