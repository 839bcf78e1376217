// The neighbour search on plain data: for each sorted position, where the
// nearest vehicle on another lane stands behind and ahead of it.
#ifndef KORRIN_CONTROL_NEIGHBOURS_HPP
#define KORRIN_CONTROL_NEIGHBOURS_HPP

#include <cstddef>
#include <vector>

namespace korrin {

struct NeighbourSearch {
    // For position i >= 1: the nearest position j < i whose lane differs,
    // or 0 when there is none (position 0 counts whatever its lane).
    std::vector<std::ptrdiff_t> behind;
    // For position i >= 1: the nearest position j > i whose lane differs,
    // or the last position when there is none (for the last position: itself).
    std::vector<std::ptrdiff_t> ahead;
};

// One backward and one forward sweep; `lane` holds one number per sorted
// position (any numbers that compare like the lanes do).
inline NeighbourSearch search_neighbours(const std::vector<long long>& lane) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(lane.size());
    NeighbourSearch result;
    result.behind.assign(lane.size(), 0);
    result.ahead.assign(lane.size(), n - 1);
    std::ptrdiff_t previous_other = -1;  // nearest differing position behind i
    for (std::ptrdiff_t i = 1; i < n; ++i) {
        if (lane[i - 1] != lane[i]) previous_other = i - 1;
        result.behind[i] = previous_other > 0 ? previous_other : 0;
    }
    std::ptrdiff_t next_other = n;  // nearest differing position ahead of i
    for (std::ptrdiff_t i = n - 2; i >= 0; --i) {
        if (lane[i + 1] != lane[i]) next_other = i + 1;
        result.ahead[i] = next_other < n - 1 ? next_other : n - 1;
    }
    return result;
}

}  // namespace korrin

#endif
