// A GPU's efuse words and the extraction of numbered fields from them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cml/common/efuse/efuse_layout.h"
#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"

namespace qzmp {

struct EfuseFieldBits {
    uint32_t field = 0xFFFFFFFFu;
    uint32_t width = 0;
    // ceil(width / 64) words; a field of up to 64 bits is word 0 with the
    // field's first efuse bit as its least significant bit.
    std::vector<uint64_t> value;
};

class EfuseBase {
public:
    explicit EfuseBase(const EfuseData &data);
    explicit EfuseBase(EfuseData &&data);
    virtual ~EfuseBase();
    EfuseBase(const EfuseBase &) = delete;
    EfuseBase &operator=(const EfuseBase &) = delete;

    virtual bool isValid() const { return bitCount_ != 0; }
    Sv<EfuseFieldBits> getField(EfuseField field) const;

protected:
    void setLayout(std::unique_ptr<EfuseLayout> layout) { layout_ = std::move(layout); }

private:
    uint32_t startBit_;
    uint32_t bitCount_;
    std::vector<uint32_t> words_;
    std::unique_ptr<EfuseLayout> layout_;
};

// Efuse of the chip families WB1 and WB2.
class WbxEfuse final : public EfuseBase {
public:
    explicit WbxEfuse(const EfuseData &data);
};

// Efuse of the chip family LORM.
class LormEfuse final : public EfuseBase {
public:
    explicit LormEfuse(const EfuseData &data);
};

}  // namespace qzmp
