// The simulated node of the allocation sweep, built so that most C functions
// take their success path: a WB2 GPU that is an MPC parent with two instances,
// link-capable, a mediated-device parent with one vGPU, with a render node
// whose video engine answers and the performance monitor's device; a
// link-capable JD1 GPU beside it, reached by the WB2's first link; both under
// one PCIe bridge with a NIC.
//
//   RichNode node;   // installed as the host while it lives
//
// and the library that a table row of c_call_table.h is called on over it
// (open, close).
#pragma once

#include <memory>
#include <string>

#include "sim/misc/link_model.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/mpc_model.h"
#include "sim/misc/pcie_model.h"
#include "sim/node.h"
#include "sim/render/render_node.h"
#include "tests/src/c_call_table.h"

namespace richnode {

// The node's GPUs and their UUID texts (description seeds 0x10, 0x20, ...).
inline constexpr const char *kParentAddress = "0000:3b:00.0";
inline constexpr const char *kPeerAddress = "0000:5e:00.0";
inline constexpr const char *kParentUuid = "10111213-1415-1617-1819-1a1b1c1d1e1f";
inline constexpr const char *kPeerUuid = "40414243-4445-4647-4849-4a4b4c4d4e4f";
inline constexpr const char *kInstanceUuid = "20212223-2425-2627-2829-2a2b2c2d2e2f";

class RichNode {
public:
    RichNode();
    ~RichNode();
    RichNode(const RichNode &) = delete;
    RichNode &operator=(const RichNode &) = delete;

private:
    std::shared_ptr<qzsim::MiscNodeKernel> misc_ = std::make_shared<qzsim::MiscNodeKernel>();
    std::shared_ptr<qzsim::RenderNodeKernel> render_ = std::make_shared<qzsim::RenderNodeKernel>(misc_);
    qzsim::Node node_{qzsim::Node::Loaded, false};
    std::shared_ptr<qzsim::GpuModel> wb2_ = std::make_shared<qzsim::GpuModel>();
    std::shared_ptr<qzsim::GpuModel> jd1_ = std::make_shared<qzsim::GpuModel>();
    std::shared_ptr<qzsim::MpcModel> parent_ = std::make_shared<qzsim::MpcModel>();
    std::shared_ptr<qzsim::MpcModel> instance4_ = std::make_shared<qzsim::MpcModel>();
    std::shared_ptr<qzsim::MpcModel> instance5_ = std::make_shared<qzsim::MpcModel>();
    std::shared_ptr<qzsim::LinkModel> wb2Links_ = std::make_shared<qzsim::LinkModel>();
    std::shared_ptr<qzsim::LinkModel> jd1Links_ = std::make_shared<qzsim::LinkModel>();
    std::shared_ptr<qzsim::PcieModel> wb2Pcie_ = std::make_shared<qzsim::PcieModel>();
    std::shared_ptr<qzsim::PcieModel> jd1Pcie_ = std::make_shared<qzsim::PcieModel>();
};

// Which of the node's devices a row is called on, and what the library has
// running when it is: most rows on the MPC parent with the JD1's monitor
// running and the JD1 as the second device; the monitor's and the events'
// rows on the JD1 (an MPC parent has neither), the monitor's start on it
// before its monitor runs; the rows of an instance or of a vGPU on one.

enum class Target { Parent, Whole, Instance, Vgpu };

struct RowSetup {
    Target target = Target::Parent;
    bool monitor = true;
};

RowSetup setupOf(const std::string &name);

// A library with live handles of every kind on the row's device, two event
// sets with the JD1's events registered, a sample, and the JD1's monitor
// running.
bool open(ccall::Probe &p, const RowSetup &setup = {});

// The second event set and the monitor go with the library.
void close(ccall::Probe &p);

}  // namespace richnode
