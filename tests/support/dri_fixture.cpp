/*
 * Points the engine's host seam at a temporary tree for the length of one test. SetUp keeps the
 * installed host parts and puts its own in, with a path view and a sleep recorder; TearDown
 * reinstalls the kept ones.
 */
#include "tests/support/dri_fixture.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace pfmtest {

// Two steps, so that the argument is expanded before # quotes it; QZ_STR2 alone would yield the
// macro's name.
#define QZ_STR2(x) #x
#define QZ_STR(x) QZ_STR2(x)

namespace {

// /dev and everything below it under the temporary root; other paths as they are.
class DevUnder final : public qzmp::linux_::FsView {
public:
    explicit DevUnder(std::string root) : root_(std::move(root)) {}
    std::string toHost(const std::string &logical, qzmp::linux_::FsUse) const override {
        // The slash in the prefix keeps siblings such as /devices unmapped, while /dev/dri becomes
        // root_ + "/dev/dri".
        return logical == "/dev" || logical.rfind("/dev/", 0) == 0 ? root_ + logical : logical;
    }

private:
    std::string root_;
};

}  // namespace

std::string familyGpu(uint32_t chip, uint32_t cores, uint32_t mpx) {
    char text[160];
    std::snprintf(text, sizeof text, "bus=pci vendor=%s chip=0x%x cores=%u mpx=0x%x", QZ_STR(QZ_PCI_VENDOR_ID), chip,
                  cores, mpx);
    return text;
}

int NotedSleeps::nanosleep(const timespec *req, timespec *) {
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    sleeps_.push_back(uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec));
    return 0;
}

void DriFixture::SetUp() {
    root_.mkdirs("/dev/dri");
    previous_ = qzmp::linux_::detail::currentHost();
    qzmp::linux_::detail::installHost(
        {std::make_shared<DevUnder>(root_.dir()), std::make_shared<NotedSleeps>(sleeps), nullptr});
    sim().reset();
}

void DriFixture::TearDown() {
    pfm::host::setDriverLibrary("");
    qzmp::linux_::detail::installHost(previous_);
}

void DriFixture::addNode(const std::string &name, const std::string &text) {
    root_.writeFile("/dev/dri/" + name, text + "\n");
}

void DriFixture::removeDri() { root_.remove("/dev/dri"); }

}  // namespace pfmtest
