// Calls one interface of a misc kernel accessor, chosen by the fuzzer: the
// interface, one of the versions the accessor offers, and its parameter record
// all come from the input.
#pragma once

#include <cstdint>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/common/mkis/misc_mkis_intf.h"

namespace qzfuzz {

using namespace qzmp;

namespace detail {

// Counts that size the caller's own result buffer (the C interface passes the
// length of the caller's array) are kept to what a caller's array could hold;
// every other parameter is taken as the input gives it.
template <typename T>
T callerParam(T param) {
    return param;
}
inline QueryEccPageRetirementInfoParam callerParam(QueryEccPageRetirementInfoParam param) {
    param.count %= 4097;
    return param;
}
inline QueryEccPendingErrorInfoParam callerParam(QueryEccPendingErrorInfoParam param) {
    param.count %= 4097;
    return param;
}

template <typename Map, typename... Param>
void callVersion(const Map &versions, Bytes &in, Param &&...param) {
    if (versions.empty()) return;
    auto it = versions.begin();
    std::advance(it, in.u8() % versions.size());
    if (it->second) (void)it->second(std::forward<Param>(param)...);
}

}  // namespace detail

#define QZFUZZ_CALL_NONE(OP, PT) detail::callVersion(acc.OP(), in)
#define QZFUZZ_CALL_CREF(OP, PT) \
    { \
        const PT param = detail::callerParam(in.value<PT>()); \
        detail::callVersion(acc.OP(), in, param); \
    }
#define QZFUZZ_CALL_VALUE(OP, PT) detail::callVersion(acc.OP(), in, detail::callerParam(in.value<PT>()))

inline constexpr unsigned kMiscInterfaces = 0
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) +1
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    ;

// Calls interface number `which` (in catalogue order) with what the input says.
inline void callMiscInterface(qzmp::linux_::MiscKernelAccessorBase &acc, unsigned which, Bytes &in) {
    unsigned n = 0;
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    if (n++ == which) { \
        QZFUZZ_CALL_##PK(OP, PT); \
        return; \
    }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
}

#undef QZFUZZ_CALL_NONE
#undef QZFUZZ_CALL_CREF
#undef QZFUZZ_CALL_VALUE

}  // namespace qzfuzz
