// The mdev sysfs texts as the vGPU manager reads them, in a temporary root built
// with the vGPU tests' tree: the parents' addresses (their sort key), the type
// names and free-instance counts of a parent, and the names of an mdev device's
// IOMMU group and driver.  A listing either succeeds or fails with an error; the
// types come back in an order that is a strict weak order over their names.
//
// Input: a count byte (1 + low 2 bits: parents; 1 + next 2 bits: types per
// parent), then fields, each a length byte and that many bytes, taken in turn:
// per parent its address; per type its name file and its count file; then the
// IOMMU group name and the driver name of one mdev device of the first parent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fuzz/programs/fuzz_tree.h"
#include "gpulib/qzmdev/qzmdev.h"
#include "internal/base/text.h"
#include "tests/support/mdev_tree.h"

namespace {

class Fields {
public:
    Fields(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    std::string next() {
        if (at_ >= size_) return {};
        const size_t want = data_[at_++];
        const size_t n = std::min(want, size_ - at_);
        std::string s(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int parents = 1 + (data[0] & 3);
    const int types = 1 + (data[0] >> 2 & 3);
    Fields in(data + 1, size - 1);

    qztk::testing::TempRoot &r = qzfuzz::root();
    r.remove("/sys");
    // A fresh seam per input: the tree's hooks are keyed by fuzzed paths.
    auto fs = std::make_shared<qztk::FileSystem>(r.dir());
    vgpu_test::MdevTree tree(r, *fs);
    std::vector<std::string> addresses;
    for (int p = 0; p < parents; ++p) {
        std::string address = qzfuzz::entryName(in.next(), fmt::format("0000:0{}:00.0", p));
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) address += fmt::format("-{}", p);
        addresses.push_back(address);
        tree.addParent(address);
        for (int t = 0; t < types; ++t) {
            tree.addType(address, t, "", 0);
            const std::string typeDir =
                fmt::format("{}/mdev_supported_types/qzgpu-{}", vgpu_test::MdevTree::devDir(address), t);
            r.writeFile(typeDir + "/name", in.next());
            r.writeFile(typeDir + "/available_instances", in.next());
        }
    }
    const std::string group = qzfuzz::entryName(in.next(), "g");
    const std::string driver = qzfuzz::entryName(in.next(), "d");
    tree.addMdev(addresses[0], 0, "6f1d3a52-8c2e-4b7a-9e0f-3a5b7c9d1e2f", driver, group);

    qzmdev::Mdev mdev(fs);
    auto listed = mdev.GetAllParentDevices();
    if (listed) {
        if (listed->size() != addresses.size()) std::abort();
        for (size_t i = 1; i < listed->size(); ++i)
            if (qzmdev::addressKey((*listed)[i]->Address()) < qzmdev::addressKey((*listed)[i - 1]->Address()))
                std::abort();
        for (const auto &parent : *listed) {
            const std::vector<std::string> available = parent->GetAvailableTypes();
            for (size_t i = 0; i < available.size(); ++i) {
                if (qzmdev::typeNameLess(available[i], available[i])) std::abort();
                for (size_t j = i + 1; j < available.size(); ++j)
                    if (qzmdev::typeNameLess(available[j], available[i])) std::abort();
            }
            for (const auto &[name, dir] : parent->mdevPaths()) {
                const auto free = parent->GetAvailableMDEVInstances(name);
                if (!free.error.ok() && free.count != -1) std::abort();
            }
        }
    }
    auto devices = mdev.GetAllDevices();
    if (devices && devices->size() == 1 && (*devices)[0]->Driver != driver) std::abort();
    return 0;
}
