/*
 * Sets up and removes the temporary directory tree and the host hooks that the platform tests run
 * on. SetUp creates a unique root, redirects paths under /dev/ into it, records pauses, fixes the
 * clock and resets the simulated driver. A test then describes its GPUs by writing node files with
 * addNode, using text such as familyGpu builds. TearDown restores the hooks before it deletes the
 * tree, so no path is redirected to a directory that is gone.
 */
#include "tests/pfm_dumper/dri_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "src/pfm/platform/pfm_host.h"

namespace pfmtest {

// Two steps are needed: the outer macro expands its argument first, so the text holds the value of
// QZ_PCI_VENDOR_ID and not its name.
#define QZ_STR2(x) #x
#define QZ_STR(x) QZ_STR2(x)

std::string familyGpu(uint32_t chip, uint32_t cores, uint32_t mpx) {
    char text[160];
    std::snprintf(text, sizeof text, "bus=pci vendor=%s chip=0x%x cores=%u mpx=0x%x",
                  QZ_STR(QZ_PCI_VENDOR_ID), chip, cores, mpx);
    return text;
}

void DriFixture::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pfmdri.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of the string.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/dev/dri");
    pfm::host::Hooks hooks;
    std::string root = root_;
    hooks.mapPath = [root](const std::string &p) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test; other paths pass unchanged.
        return p.rfind("/dev/", 0) == 0 ? root + p : p;
    };
    hooks.sleepNs = [this](uint64_t ns) { sleeps.push_back(ns); };
    hooks.nowMs = [] { return uint64_t{1700000000000}; };
    pfm::host::setHooks(hooks);
    sim().reset();
}

void DriFixture::TearDown() {
    pfm::host::resetHooks();
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void DriFixture::addNode(const std::string &name, const std::string &text) {
    std::ofstream(root_ + "/dev/dri/" + name) << text << "\n";
}

void DriFixture::removeDri() { std::filesystem::remove_all(root_ + "/dev/dri"); }

}  // namespace pfmtest
