/*
 * Hands out process-wide type ids counting up from 0; the atomic increment keeps concurrent
 * callers from sharing one.
 */
#include "platform/cml/common/mkis/mkis_intf.h"

namespace qzsdk {

namespace {
std::atomic<uint32_t> typeIdCounter{0};
}

uint32_t nextTypeId() { return typeIdCounter.fetch_add(1); }

}  // namespace qzsdk
