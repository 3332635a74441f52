// The feature objects a device object creates besides the video-engine,
// fan, GPU, internal-clock and memory features.  Their constructors take the
// answers that they keep for the device's life.  Operations not built yet answer "not supported" (6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fol/objects/disp_feature_object.h"
#include "platform/fol/objects/ecc_feat_obj.h"
#include "platform/fol/objects/event_feat_obj.h"
#include "platform/fol/objects/feat_obj.h"
#include "platform/fol/objects/gpu_feat_obj.h"
#include "platform/fol/objects/mem_feat_obj.h"
#include "platform/fol/objects/mpc_feature_object.h"
#include "platform/fol/objects/pcie_feat_obj.h"
#include "platform/fol/objects/pfm_feat_obj.h"
#include "platform/fol/objects/qzlink_feat_obj.h"
#include "platform/fol/objects/topology_feat_obj.h"
#include "platform/fol/objects/virtual_feat_obj.h"
#include "platform/fol/objects/vpu_feat_obj.h"

namespace qzmp {}  // namespace qzmp
