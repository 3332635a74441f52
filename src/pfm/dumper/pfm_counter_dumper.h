// The counter dumper (declared in the installed header) and the library's own reads of
// its cells with the pauses of one run of work handed down (a sample's), rather than the
// engine's hooks that dumpInstance pauses through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "include/qzml/pfm/counter_dumper.h"

namespace pfm {

namespace host {
class Pauses;
}  // namespace host
namespace proto {
class SharedRenderNodes;
}  // namespace proto

// Makes the dumper's platform take the render nodes of its start-up's share (see
// proto::SharedRenderNodes) when it opens the GPU; nothing changes for a dumper
// that opened its GPU already.
void shareRenderNodes(PfmCounterDumper &dumper, std::shared_ptr<proto::SharedRenderNodes> nodes);

// dumpInstance, the read's pause made through `pauses`.
uint32_t dumpInstance(PfmCounterDumper &dumper, const PfmInstanceCell &cell, void *out, uint32_t length, bool &full,
                      bool &overrun, const host::Pauses &pauses);
// Dumps cells[from], cells[from + 1], ... of the `count` cells in turn, each once as
// dumpInstance dumps it, into outs[i] (at most `length` bytes), with lengths[i] the bytes
// copied, until one copies nothing or overruns (`overrun` as dumpInstance sets it); returns
// that cell's position, or `count` when every cell copied some bytes.  Every read pauses
// through `pauses`.
size_t dumpInstances(PfmCounterDumper &dumper, const PfmInstanceCell *cells, size_t count, size_t from,
                     char *const *outs, uint32_t length, uint32_t *lengths, bool &overrun, const host::Pauses &pauses);

}  // namespace pfm
