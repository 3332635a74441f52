/*
 * Maps field numbers to absolute efuse bit positions for two layouts and looks a field up in
 * whichever layout is passed. Both maps are function-local statics, so pointers into them outlive
 * the layout object.
 */
#include "platform/cml/common/efuse/efuse_layout.h"

#include "sdk/log.h"

namespace qzmp {

const EfuseFieldMap &Wb1EfuseLayout::getFieldMap() const {
    // Field 1 covers bits 2314 to 2325, and field 2 follows at 2326.
    static const EfuseFieldMap kMap = {
        {0, {2272, 42}}, {1, {2314, 12}}, {2, {2326, 5}}, {3, {2331, 5}},  {5, {2346, 1}},
        {6, {2496, 8}},  {7, {2504, 8}},  {8, {2512, 1}}, {9, {2517, 11}},
    };
    return kMap;
}

const EfuseFieldMap &LormEfuseLayout::getFieldMap() const {
    static const EfuseFieldMap kMap = {
        {0, {256, 42}}, {1, {298, 12}}, {2, {310, 5}}, {3, {315, 5}}, {4, {348, 3}}, {5, {340, 1}},
    };
    return kMap;
}

const EfuseFieldPos *getEfuseFieldAlloc(const EfuseLayout &layout, EfuseField field) {
    const EfuseFieldMap &map = layout.getFieldMap();
    auto it = map.find(field);
    if (it == map.end()) {
        QZ_LOGE << "Efuse Field [" << field << "] is NOT supported!";
        return nullptr;
    }
    return &it->second;
}

}  // namespace qzmp
