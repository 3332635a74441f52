/*
 * Cuts numbered fields out of a window of efuse words that begins at an absolute bit number. A
 * derived constructor copies the words and installs its family's layout; getField then looks up
 * the field's position, checks that it lies within the window and gathers its bits. Without a
 * layout every lookup fails.
 */
#include "platform/cml/common/efuse/efuse_base.h"

#include <algorithm>

#include "sdk/log.h"

namespace qzmp {

namespace {

Sv<EfuseFieldBits> failed(QzmpReturn state) { return Sv<EfuseFieldBits>(state, EfuseFieldBits{}); }

}  // namespace

EfuseBase::EfuseBase(const EfuseData &data) : startBit_(data.startBit), bitCount_(data.bitCount), words_(data.words) {}

EfuseBase::EfuseBase(EfuseData &&data)
    : startBit_(data.startBit), bitCount_(data.bitCount), words_(std::move(data.words)) {
    data.words.clear();
}

EfuseBase::~EfuseBase() = default;

Sv<EfuseFieldBits> EfuseBase::getField(EfuseField field) const {
    if (!layout_) {
        QZ_LOGE << "Efuse layout is unspecified!";
        return failed(QZMP_FAILURE);
    }
    const EfuseFieldPos *pos = getEfuseFieldAlloc(*layout_, field);
    if (pos == nullptr) return failed(QZMP_NOT_SUPPORTED);

    const uint64_t s = pos->first;
    const uint64_t w = pos->second;
    if (w == 0) return failed(QZMP_FAILURE);
    const uint64_t l = s + w - 1;
    const uint64_t end = static_cast<uint64_t>(startBit_) + bitCount_;
    // The first test keeps l - startBit_ from wrapping, and the last one covers a bitCount_ that
    // promises more bits than words_ holds.
    if (s < startBit_ || l >= end || (l - startBit_) / 32 >= words_.size()) return failed(QZMP_FAILURE);

    // Gather the bits from the last one down to the first: value word 0 takes
    // the top bits, the last value word the remaining low bits, right-aligned.
    EfuseFieldBits out;
    out.field = field;
    out.width = static_cast<uint32_t>(w);
    out.value.assign((w + 63) / 64, 0);
    uint64_t remaining = w;
    uint64_t bit = l;  // current efuse bit
    size_t slot = 0;
    uint32_t slotBits = 0;
    uint32_t slotCapacity = static_cast<uint32_t>(std::min<uint64_t>(w, 64));
    while (remaining > 0) {
        uint64_t rel = bit - startBit_;
        uint32_t word = words_[rel / 32];
        uint32_t top = static_cast<uint32_t>(rel % 32);  // bit index inside the efuse word
        // A run ends at the efuse word's lowest bit, a full slot or the field's start. With
        // startBit_ 2272, a 42-bit field at 2272 takes 10 bits from words_[1], then 32 from
        // words_[0], so the former end up above the latter.
        uint64_t run = top + 1;
        run = std::min<uint64_t>(run, slotCapacity - slotBits);
        run = std::min<uint64_t>(run, remaining);
        uint32_t low = top + 1 - static_cast<uint32_t>(run);
        uint64_t bits = (static_cast<uint64_t>(word) >> low) & ((run == 64) ? ~0ULL : ((1ULL << run) - 1));
        out.value[slot] = (run == 64 ? 0 : out.value[slot] << run) | bits;
        slotBits += static_cast<uint32_t>(run);
        remaining -= run;
        // Leaving here keeps bit from wrapping below zero when the field starts at bit 0.
        if (remaining == 0) break;
        bit -= run;
        if (slotBits == slotCapacity) {
            ++slot;
            slotBits = 0;
            // A 100-bit field puts its top 64 bits in slot 0 and the other 36 in slot 1.
            slotCapacity = static_cast<uint32_t>(std::min<uint64_t>(64, remaining));
        }
    }
    return Sv<EfuseFieldBits>(QZMP_OK, std::move(out));
}

WbxEfuse::WbxEfuse(const EfuseData &data) : EfuseBase(data) { setLayout(std::make_unique<Wb1EfuseLayout>()); }

LormEfuse::LormEfuse(const EfuseData &data) : EfuseBase(data) { setLayout(std::make_unique<LormEfuseLayout>()); }

}  // namespace qzmp
