// The do-functions still on the pending list: "not supported", nothing sent.
#include "platform/cml/common/mkis/pending_dofns.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"

namespace qzmp::linux_ {

#define MKIS_V0_PENDING(DOFN, PK, PT, RT) MKIS_PENDING_DOFN(MiscKernelAccessorV0, DOFN, PK, PT, RT)
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/mkis_v0_pending.def"
#undef MKIS_V0_PENDING

}  // namespace qzmp::linux_
