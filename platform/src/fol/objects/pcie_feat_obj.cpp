#include "platform/src/fol/objects/pcie_feat_obj.h"

namespace qzmp {}  // namespace qzmp
