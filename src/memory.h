// The memory component of an API device: sizes and usage, clocks, bus, type,
// vendor, temperature, EDC counters and the ECC state.  Like the gpu
// component it holds no measurement: each operation asks the device's memory,
// virtual or ECC feature once and writes its return code to the first argument
// on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "src/device_component.h"

namespace qzml {

class Memory : public FeatureComponent<qzmp::MemoryFeatObj> {
public:
    Memory(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType);
    ~Memory() override;

    virtual uint64_t getTotal(QzmlReturn *code);
    virtual uint64_t getGuestTotal(QzmlReturn *code);
    virtual uint64_t getUsed(QzmlReturn *code);
    virtual uint64_t getUsedSystem(QzmlReturn *code);
    virtual uint64_t getGuestUsed(QzmlReturn *code);
    virtual uint32_t getClock(QzmlReturn *code);     // MHz
    virtual uint64_t getMaxClock(QzmlReturn *code);  // MHz
    virtual uint32_t getBusWidth(QzmlReturn *code);
    virtual uint32_t getBandwidth(QzmlReturn *code);
    virtual uint32_t getSpeed(QzmlReturn *code);
    virtual uint32_t getType(QzmlReturn *code);
    virtual std::string getVendor(QzmlReturn *code);
    virtual uint32_t getTemperature(QzmlReturn *code);
    virtual QzmlMemoryEdcCounter getMemEdcCounter(QzmlReturn *code);
    virtual void setEccMode(QzmlReturn *code, uint32_t mode);
    virtual void getEccMode(QzmlReturn *code, uint32_t *current, uint32_t *pending);
    // Cause 0 in the low 32 bits, cause 1 in the high 32 bits.
    virtual uint64_t getEccRetiredPagesCount(QzmlReturn *code);
    // Clears the `count` records of `pages` once the query has answered (or
    // when the device has no ECC), then fills at most `count` of them.
    virtual void getEccRetiredPagesInfo(QzmlReturn *code, uint32_t cause, uint32_t count, QzmlRetiredPage *pages);
    virtual uint32_t getEccRetiredPagesPendingStatus(QzmlReturn *code);
    virtual uint64_t getEccErrors(QzmlReturn *code, uint32_t first, uint32_t second, uint32_t third);
    virtual void clearEccErrors(QzmlReturn *code, uint32_t counterType);

private:
    uint64_t guestUsage(QzmlReturn *code, bool total, const char *operation);
};

}  // namespace qzml
