// The texts the vGPU manager orders its mdev listing by, without a sysfs tree: the
// parents' addresses (their sort key) and the type names (their order).  The input
// is split at line feeds into up to 12 texts.  The type-name order must be a strict
// weak order over any names, so that sorting with it is defined; the address key
// ignores the separators.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gpulib/qzmdev/qzmdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> texts;
    for (size_t at = 0; at <= input.size() && texts.size() < 12;) {
        const size_t end = std::min(input.find('\n', at), input.size());
        texts.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string &s : texts) {
        std::string bare;
        for (char c : s)
            if (c != ':' && c != '.') bare += c;
        if (qzmdev::addressKey(s) != qzmdev::addressKey(bare)) std::abort();
    }
    const auto less = [](const std::string &a, const std::string &b) { return qzmdev::typeNameLess(a, b); };
    for (const std::string &a : texts) {
        if (less(a, a)) std::abort();
        for (const std::string &b : texts) {
            if (less(a, b) && less(b, a)) std::abort();
            for (const std::string &c : texts) {
                if (less(a, b) && less(b, c) && !less(a, c)) std::abort();
                // Incomparability is transitive too.
                if (!less(a, b) && !less(b, a) && !less(b, c) && !less(c, b) && (less(a, c) || less(c, a)))
                    std::abort();
            }
        }
    }
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end(), less);
    if (!std::is_sorted(sorted.begin(), sorted.end(), less)) std::abort();
    return 0;
}
