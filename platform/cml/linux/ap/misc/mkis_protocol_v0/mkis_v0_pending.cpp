// The do-functions still on the pending list: "not supported", nothing sent.
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

namespace qzmp::linux_ {

#define MKIS_PENDING_NONE(DOFN, PT, RT) \
    Sv<RT> MiscKernelAccessorV0::DOFN() { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_PENDING_CREF(DOFN, PT, RT) \
    Sv<RT> MiscKernelAccessorV0::DOFN(const PT &) { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_PENDING_VALUE(DOFN, PT, RT) \
    Sv<RT> MiscKernelAccessorV0::DOFN(PT) { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_V0_PENDING(DOFN, PK, PT, RT) MKIS_PENDING_##PK(DOFN, PT, RT)
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_pending.def"
#undef MKIS_V0_PENDING
#undef MKIS_PENDING_NONE
#undef MKIS_PENDING_CREF
#undef MKIS_PENDING_VALUE

}  // namespace qzmp::linux_
