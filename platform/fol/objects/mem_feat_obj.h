// The memory feature of a device and its chip families' variants.  The
// memory spec record and the information ROM are read once, at
// construction; the data rate and the bandwidth follow the object's own
// (possibly overridden) memory clock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

enum MemoryType : uint32_t {
    MEMORY_TYPE_0 = 0,  // chip family 1
    MEMORY_TYPE_1 = 1,  // chip families 2 to 4
};

// The base class takes its clock from the cached spec record, whereas the chip-family classes
// below ask the model for a live clock at each call.
class MemoryFeatObj : public FeatObj<MemoryFeatObj> {
public:
    explicit MemoryFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~MemoryFeatObj() = default;
    virtual Sv<uint64_t> getMemoryInfo() const;
    virtual Sv<uint64_t> getMemoryUsage() const;
    virtual Sv<uint64_t> getSharedMemoryUsage() const;
    virtual Sv<uint32_t> getMemoryTemperature() const;
    // Here the current clock falls back on the maximum, while the chip families define the maximum
    // through the current clock. A subclass that turns getMaxMemoryClock round in that way must
    // also override getMemoryClock, or the two would call each other without end.
    virtual Sv<uint64_t> getMemoryClock() const { return getMaxMemoryClock(); }
    virtual Sv<uint64_t> getMaxMemoryClock() const { return memorySpec_.value.clock; }
    virtual Sv<uint32_t> getBusWidth() const;
    virtual Sv<uint32_t> getBandwidth() const;
    virtual Sv<uint32_t> getDataRate() const;
    virtual Sv<MemoryType> getMemoryType() const;
    virtual Sv<std::string> getMemoryVendor() const { return vendor_; }
    virtual Sv<MemoryEdc> getMemoryEdc() const;
    virtual Sv<ProcMemUsageMap> getProcessMemoryUsage() const;

protected:
    // Asks the model at each call and needs it to be non-null.
    DevType deviceType() const { return model()->getCuid().type; }

    // Readers go straight to the fields and use each field's own state, not the state of the
    // record as a whole.
    Sv<MemorySpec> memorySpec_;
    Sv<std::string> vendor_;
};

class Wb1MemoryFeatObj : public MemoryFeatObj {
public:
    explicit Wb1MemoryFeatObj(const std::shared_ptr<CoreModel> &model) : MemoryFeatObj(model) {}
    ~Wb1MemoryFeatObj() override = default;
    Sv<uint64_t> getMemoryClock() const override;
    Sv<uint64_t> getMaxMemoryClock() const override { return getMemoryClock(); }
};

class Wb2MemoryFeatObj : public MemoryFeatObj {
public:
    explicit Wb2MemoryFeatObj(const std::shared_ptr<CoreModel> &model) : MemoryFeatObj(model) {}
    ~Wb2MemoryFeatObj() override = default;
    Sv<uint64_t> getMemoryClock() const override;
    Sv<uint64_t> getMaxMemoryClock() const override { return getMemoryClock(); }
};

class Jd1MemoryFeatObj : public MemoryFeatObj {
public:
    explicit Jd1MemoryFeatObj(const std::shared_ptr<CoreModel> &model) : MemoryFeatObj(model) {}
    ~Jd1MemoryFeatObj() override = default;
    // Leaves out the base class's device type check, so the query goes to the model for every
    // type.
    Sv<uint32_t> getMemoryTemperature() const override { return model()->queryMemoryTemperature(); }
    Sv<uint64_t> getMemoryClock() const override;
    Sv<uint64_t> getMaxMemoryClock() const override { return getMemoryClock(); }
};

}  // namespace qzmp
