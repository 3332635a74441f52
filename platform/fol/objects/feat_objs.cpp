#include "platform/fol/objects/feat_objs.h"

namespace qzmp {}  // namespace qzmp
