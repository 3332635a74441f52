// The owner of a simulated node's tree: the process that laid it out, recorded in
// the tree, so that a later process can tell the trees that a process left behind
// when it was killed, and remove them.
//
//   qzsim::recordOwner(root);                    // the node, as it lays its tree out
//   qzsim::removeTreesOfGoneOwners(treeParent()); // the sim build, before it lays one out
#pragma once

#include <string>

namespace qzsim {

// Where the nodes lay their trees out: $TMPDIR when it is set and not empty, else /tmp.
std::string treeParent();

// Writes <root>/.sim/owner: this process's id and start time, the boot it runs in and
// its process-id namespace.  Nothing is written when one of them cannot be read.
void recordOwner(const std::string &root);

// Removes each tree directly in `dir` that is provably one of ours and whose owner is
// provably gone; returns how many it removed.  Ours: a directory (not a link) named
// qzsim.XXXXXX, owned by this user, holding an owner record (a regular file, not a
// link) as recordOwner writes it.  Gone: the record names an earlier boot, or this
// boot and this process-id namespace and a process id that no process has now, or
// one whose process started at another time (the id was reused).  Anything else,
// such as a record that does not read or an owner in another namespace, keeps the
// tree.  A removal never follows a link: a link in a tree goes, what it points at
// stays.
unsigned removeTreesOfGoneOwners(const std::string &dir);

}  // namespace qzsim
