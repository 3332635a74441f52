// Greedy choice of the fewest elements that serve every candidate list: level by level, each
// combination grows by an element of the next list only when it holds no equal element yet,
// and only the combinations of the smallest size seen so far are kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pfm {

template <typename T>
void OneElementChoose(const std::vector<std::vector<T>> &candidates, std::vector<std::vector<T>> &results,
                      uint32_t level) {
    for (; level < candidates.size(); ++level) {
        if (level == 0) {
            for (const T &e : candidates[0]) {
                results.push_back({e});
            }
            continue;
        }
        size_t min = 9999;
        std::vector<std::vector<T>> working;
        for (const std::vector<T> &r : results) {
            for (const T &e : candidates[level]) {
                std::vector<T> c = r;
                if (std::find(c.begin(), c.end(), e) == c.end()) {
                    c.push_back(e);
                }
                if (min >= c.size()) {
                    min = c.size();
                    working.push_back(std::move(c));
                }
            }
        }
        results.clear();
        for (std::vector<T> &c : working) {
            if (c.size() == min) {
                results.push_back(std::move(c));
            }
        }
    }
}

}  // namespace pfm
