// Where each efuse field lies, per chip family.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace qzmp {

using EfuseField = uint32_t;
// {first efuse bit, width in bits}
using EfuseFieldPos = std::pair<uint32_t, uint32_t>;
using EfuseFieldMap = std::unordered_map<EfuseField, EfuseFieldPos>;

class EfuseLayout {
public:
    virtual ~EfuseLayout() = default;
    virtual const EfuseFieldMap &getFieldMap() const = 0;
};

// Layout of the chip families WB1 and WB2.
class Wb1EfuseLayout final : public EfuseLayout {
public:
    const EfuseFieldMap &getFieldMap() const override;
};

// Layout of the chip family LORM.
class LormEfuseLayout final : public EfuseLayout {
public:
    const EfuseFieldMap &getFieldMap() const override;
};

// The position of `field` in `layout`, or null (logged) when the layout lacks it.
const EfuseFieldPos *getEfuseFieldAlloc(const EfuseLayout &layout, EfuseField field);

}  // namespace qzmp
