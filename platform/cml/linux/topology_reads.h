// The PCI functions read by one run of topology level queries, as from one GPU
// to each of the others: the run owns one TopologyReads and hands it to each
// query.
//
// What it keeps, and for how long: the first successful read of each address's
// facts (class, ids, NUMA node, path chain) that a level query makes, for as
// long as the object lives; those queries then answer from the kept facts and
// tell the level from the kept path chains.  A failed read keeps nothing, so a
// later query reads again, and fails and logs as before.  A query handed none
// reads sysfs afresh.  One owner on one thread.
//
//   qzmp::linux_::TopologyReads reads;
//   ... a level query for every other device, each handed &reads ...
#pragma once

#include <memory>
#include <string>

#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

struct PciDevInfo;

class TopologyReads {
public:
    TopologyReads();
    ~TopologyReads();
    TopologyReads(const TopologyReads &) = delete;
    TopologyReads &operator=(const TopologyReads &) = delete;

    // The kept facts of `sbdf`, or a fresh read's, kept when it returns 0.  The
    // pointer is valid for the life of this object, or of `local` when the read
    // is not kept.
    QzmpReturn read(const std::string &sbdf, PciDevInfo &local, const PciDevInfo *&out);

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

}  // namespace qzmp::linux_
