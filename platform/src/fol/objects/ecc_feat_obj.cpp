#include "platform/src/fol/objects/ecc_feat_obj.h"

namespace qzmp {}  // namespace qzmp
