#include "platform/cml/common/mkis/misc_mkis_intf.h"

namespace qzmp::linux_ {

const MiscIntfInfo kMiscIntfCatalogue[kMiscIntfCount] = {
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) {ID, #NAME, #OP},
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
};

}  // namespace qzmp::linux_
