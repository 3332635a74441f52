// The feature objects a device object creates besides the video-engine,
// fan, GPU, internal-clock and memory features.  Their constructors take the
// answers that they keep for the device's life.  Operations not built yet answer "not supported" (6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/disp_feat_obj.h"
#include "platform/src/fol/objects/ecc_feat_obj.h"
#include "platform/src/fol/objects/event_feat_obj.h"
#include "platform/src/fol/objects/feat_obj.h"
#include "platform/src/fol/objects/gpu_feat_obj.h"
#include "platform/src/fol/objects/mem_feat_obj.h"
#include "platform/src/fol/objects/mpc_feat_obj.h"
#include "platform/src/fol/objects/pcie_feat_obj.h"
#include "platform/src/fol/objects/pfm_feat_obj.h"
#include "platform/src/fol/objects/topology_feat_obj.h"
#include "platform/src/fol/objects/qzlink_feat_obj.h"
#include "platform/src/fol/objects/virtual_feat_obj.h"
#include "platform/src/fol/objects/vpu_feat_obj.h"

namespace qzmp {

}  // namespace qzmp
