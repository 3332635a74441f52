// qzml-demo [LIBRARY]: loads the sim build of libqzml (by default the one
// beside this program), attaches a simulated node of four GPUs and prints what
// the C interface reports for each of them.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/libqzml_sim/sim_attach.h"
#include "tools/demo/gpu_table.h"

namespace {

constexpr unsigned kGpus = 4;

// A program at /opt/demo/qzml-demo gives /opt/demo/ plus file. readlink adds no terminator, hence
// the spare byte; if it fails, the bare name is left to dlopen's search path.
std::string besideThisProgram(const char *file) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return file;
    self[n] = '\0';
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string(file) : dir.substr(0, slash + 1) + file;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string path = argc > 1 ? argv[1] : besideThisProgram("libqzml_sim.so");
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "qzml-demo: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    auto attach = reinterpret_cast<QzsimAttachFn>(dlsym(library, "qzsimAttach"));
    auto detach = reinterpret_cast<QzsimDetachFn>(dlsym(library, "qzsimDetach"));
    if (attach == nullptr || detach == nullptr) {
        std::fprintf(stderr, "qzml-demo: %s is not a sim build of libqzml\n", path.c_str());
        return 1;
    }
    // The node must exist before collectGpuTable initialises the library. attach refuses 0 and
    // counts above QZSIM_MAX_GPUS.
    if (attach(kGpus) != 0) {
        std::fprintf(stderr, "qzml-demo: cannot lay out the simulated node\n");
        return 1;
    }

    const qzdemo::QzmlCalls calls = qzdemo::lookUpCalls(library);
    qzdemo::Table table;
    const QzmlReturn code = qzdemo::collectGpuTable(calls, table);
    // Detaching before code is checked covers both outcomes; the table owns its strings and does
    // not need the node.
    detach();
    if (code != QZML_SUCCESS) {
        auto errorString = reinterpret_cast<decltype(&qzmlErrorString)>(dlsym(library, "qzmlErrorString"));
        std::fprintf(stderr, "qzml-demo: the library failed: %d %s\n", static_cast<int>(code),
                     errorString != nullptr ? errorString(code) : "");
        return 1;
    }
    // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // printed.
    std::printf("Simulated node of %u GPUs, through %s:\n\n", kGpus, path.substr(path.rfind('/') + 1).c_str());
    std::fputs(qzdemo::formatTable(table).c_str(), stdout);
    return 0;
}
