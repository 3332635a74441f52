// A scripted view of the management library for the node description: a
// number of GPUs with their total memory, refusals on request, and a log of
// the calls that the description makes.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpulib/describe/describe.h"

namespace sgpu_test {

struct FakeLibrary {
    std::vector<uint64_t> totals;  // one entry per GPU, in index order
    qztk::Error initError;
    qztk::Error countError;
    std::set<uint32_t> noHandle;     // handle lookups that fail
    std::set<uint32_t> noMemory;     // memory queries that fail
    int failMemoryFromQuery = -1;    // every memory query from this one on (0-based) fails
    std::vector<std::string> calls;  // "Init", "Shutdown", "DeviceGetCount", "handle <i>", "memory <i>"

    // The fake's refusal text; the description passes it on unchanged.
    static qztk::Error refusal() { return qztk::Error::make("scripted failure"); }

    describe::InterfaceFactory factory();

    int memoryQueries = 0;
};

}  // namespace sgpu_test
