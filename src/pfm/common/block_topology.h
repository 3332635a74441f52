// The block topology of a chip held as data: its wrappers and instances, the enclosure type
// of every cell, and the cells that sample a region. Each chip fills one BlockTopology; the
// walker here answers every chip, so a new chip is a new table rather than new code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/pfm/perf_counter.h"

namespace pfm::blocks {

// Bits 3 and up of an MPE cell's counter group choose one of the four MPEs of each MP.
inline constexpr unsigned int kMpeGroupShift = 3;
inline constexpr unsigned int kMpesPerMp = 4;

// A short fixed list of wrapper or instance numbers, written as a braced list in the tables.
// A list too long for it fails the build, since the tables are constant-initialised.
class NumberList {
public:
    static constexpr size_t kCapacity = 4;

    constexpr NumberList(std::initializer_list<unsigned int> numbers) : size_(numbers.size()) {
        if (numbers.size() > kCapacity) {
            throw std::length_error("more numbers than a NumberList holds");
        }
        size_t i = 0;
        for (unsigned int n : numbers) {
            numbers_[i++] = n;
        }
    }

    constexpr const unsigned int *begin() const { return numbers_; }
    constexpr const unsigned int *end() const { return numbers_ + size_; }
    constexpr bool empty() const { return size_ == 0; }

private:
    unsigned int numbers_[kCapacity] = {};
    size_t size_;
};

// How the instances of a region are found once its wrappers are known.
enum class InstancePick : uint8_t {
    // Exactly the listed instances; they replace what the list held.
    kListed,
    // The listed instances are the first MPE of each MP; the group's MPE bits add the MPE
    // number to each. A group whose MPE number is past the MP's MPEs leaves the list as it
    // was, since no cell of the chip has it.
    kMpeOfGroup,
    // Every numbered instance of the first wrapper (a memory-subsystem wrapper), appended to
    // what the list already holds.
    kNumbered,
};

// One instance of the GPU wrappers; the same instance number has the same type under each.
struct Instance {
    const char *name;  // "" where the number has no block
    unsigned int type;
};

// One memory-subsystem wrapper: the type of all its cells and how many numbered instances
// it has.
struct MssWrapper {
    unsigned int type;
    unsigned int instanceCount;
};

// One enclosure type: how many counter groups its regions have and the cells that sample it.
struct Enclosure {
    unsigned int groupCount;
    InstancePick pick;
    NumberList wrappers;
    NumberList instances;
};

// Enclosure types are the indices of `enclosures`; the first number past them means "no
// type". The memory-subsystem wrappers are the last of `wrapperNames`, one per entry of
// `mssWrappers`; the GPU wrappers before them type their cells by instance alone.
struct BlockTopology {
    std::span<const char *const> wrapperNames;
    std::span<const Instance> gpuInstances;
    std::span<const MssWrapper> mssWrappers;
    std::span<const Enclosure> enclosures;

    constexpr unsigned int noType() const { return static_cast<unsigned int>(enclosures.size()); }
    constexpr unsigned int firstMssWrapper() const {
        return static_cast<unsigned int>(wrapperNames.size() - mssWrappers.size());
    }

    constexpr unsigned int instanceType(unsigned int instance) const {
        return instance < gpuInstances.size() ? gpuInstances[instance].type : noType();
    }
    constexpr unsigned int enclosureType(unsigned int wrapper, unsigned int instance) const {
        if (wrapper < firstMssWrapper()) {
            return instanceType(instance);
        }
        const unsigned int mss = wrapper - firstMssWrapper();
        return mss < mssWrappers.size() ? mssWrappers[mss].type : noType();
    }

    std::string wrapperName(unsigned int wrapper) const;
    std::string instanceName(unsigned int instance) const;
    unsigned int groupCount(unsigned int type) const;
    unsigned int mssInstanceCount(unsigned int wrapper) const;
    // The wrapper's name and the instance number; neither is checked against the table.
    std::string mssInstanceName(unsigned int wrapper, unsigned int instance) const;
    // The wrappers and instances that sample the region; false, and both lists untouched,
    // for a type the chip does not have.
    bool place(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
               std::vector<unsigned int> &instances) const;

    // Whether every type in the table is one of its enclosures (or "no type"), and every cell
    // an enclosure lists maps back to that enclosure. Checked when a chip's table is compiled,
    // so a mistyped row fails the build instead of sending samples to the wrong counter list.
    consteval bool consistent() const;

private:
    consteval bool listsOnlyItsOwnCells(unsigned int type) const;
};

consteval bool BlockTopology::listsOnlyItsOwnCells(unsigned int type) const {
    const Enclosure &e = enclosures[type];
    if (e.wrappers.empty()) {
        return false;
    }
    for (unsigned int wrapper : e.wrappers) {
        const bool mss = wrapper >= firstMssWrapper();
        if (mss != (e.pick == InstancePick::kNumbered)) {
            return false;
        }
        if (mss) {
            if (enclosureType(wrapper, 0) != type) {
                return false;
            }
            continue;
        }
        if (e.instances.empty()) {
            return false;
        }
        const unsigned int mpes = e.pick == InstancePick::kMpeOfGroup ? kMpesPerMp : 1;
        for (unsigned int instance : e.instances) {
            for (unsigned int k = 0; k < mpes; ++k) {
                if (enclosureType(wrapper, instance + k) != type) {
                    return false;
                }
            }
        }
    }
    return true;
}

consteval bool BlockTopology::consistent() const {
    if (mssWrappers.size() > wrapperNames.size()) {
        return false;
    }
    for (const Instance &i : gpuInstances) {
        if (i.type > noType()) {
            return false;
        }
    }
    for (const MssWrapper &w : mssWrappers) {
        if (w.type > noType()) {
            return false;
        }
    }
    for (unsigned int type = 0; type < enclosures.size(); ++type) {
        if (!listsOnlyItsOwnCells(type)) {
            return false;
        }
    }
    return true;
}

}  // namespace pfm::blocks

// The block entry points every chip's namespace exports (see counter_tables.h), answered
// from the chip's BlockTopology.
#define PFM_BLOCK_ENTRY_POINTS(chip) \
    std::string getWrapperStr(unsigned int wrapper) { return (chip).wrapperName(wrapper); } \
    std::string getInstanceStr(unsigned int instance) { return (chip).instanceName(instance); } \
    unsigned int getGroupCount(unsigned int enclosureType) { return (chip).groupCount(enclosureType); } \
    bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers, \
                                       std::vector<unsigned int> &instances) { \
        return (chip).place(region, wrappers, instances); \
    }

// The entry points of a chip with memory-subsystem wrappers, whose cells are typed by wrapper
// as well as by instance.
#define PFM_MSS_BLOCK_ENTRY_POINTS(chip) \
    unsigned int getEnclosureType(unsigned int wrapper, unsigned int instance) { \
        return (chip).enclosureType(wrapper, instance); \
    } \
    unsigned int getMssInstanceCount(unsigned int wrapper) { return (chip).mssInstanceCount(wrapper); } \
    std::string getMssInstanceStr(unsigned int wrapper, unsigned int instance) { \
        return (chip).mssInstanceName(wrapper, instance); \
    }
