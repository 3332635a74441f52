// What a command meets on a device whose kernel access has been released: a
// reset of another device, a re-initialisation or a partitioning change has
// closed it and not yet opened it again, or this device's own reset is
// reopening its render node.
//
// It is thrown, not returned as a state, so that no failure mapping or fallback
// between the command and the C interface can turn it into another answer (a
// name from the model table, a default record, "not supported"): the query
// ends where it stands, the caller's outputs are what the C function leaves
// after any failed query (it writes that before it asks), and the C
// interface's guard answers 2 (driver access failed).  It is deliberately no
// std::exception, so handlers of ordinary failures do not catch it.
#pragma once

namespace qzmp {

struct AccessReleased {};

}  // namespace qzmp
