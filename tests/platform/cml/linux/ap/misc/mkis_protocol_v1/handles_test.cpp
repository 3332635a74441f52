// The commands reached the way the library reaches them: a provider on the
// simulated node negotiates each interface against the driver's list and the
// handle runs the do-function of the agreed version.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v1/model_fixture.h"

namespace {

using namespace qzmp;
using namespace qzmp::linux_;
using proto1test::ModelFixture;
using qzsim::GpuModel;

// Checks the path from a provider to a running command: the interface list fixes the version,
// getIntf returns a handle for it, and the handle's callable sends the frame. Entries are listed
// before the provider is built. The chip family is set on the provider after its initialisation
// and before a handle is requested, and it has to match the model's where decoding depends on it.
class HandlesTest : public ModelFixture {
protected:
    // The driver lists `id` with min..max ahead of the model's own entry.
    void list(uint16_t id, uint8_t minVersion, uint8_t maxVersion) {
        auto &e = kernel->gpu(0).entries;
        // ListEntry takes the maximum before the minimum, the reverse of this function's
        // parameters. Being in front, the newest entry takes precedence, also over one from an
        // earlier pass of a loop.
        e.insert(e.begin(), qzsim::ListEntry{id, maxVersion, minVersion});
    }

    std::shared_ptr<MiscMkisProvider> provider(uint32_t arch) {
        auto p = std::make_shared<MiscMkisProvider>("qzgpu.0");
        EXPECT_EQ(p->init().state, MKIS_OK);
        EXPECT_EQ(p->postInit().state, MKIS_OK);
        setMiscProviderDevArch(p, arch);
        // Drops the frames sent during initialisation, so a test counts only those of its handles.
        kernel->clearLog();
        return p;
    }
};

TEST_F(HandlesTest, GpuStatusVersionFollowsTheDriver) {
    model->extraUtil = 17;
    struct Case {
        const char *what;
        uint8_t min, max;
        // The highest version the driver allows: a range of 2 to 3 gives 3, and 2 to 2 gives 2.
        uint8_t sent;
        QzmpReturn extraState;
    } cases[] = {{"driver up to 3", 2, 3, 3, QZMP_OK}, {"driver only 2", 2, 2, 2, QZMP_NOT_SUPPORTED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list(2, c.min, c.max);
        auto p = provider(DEV_ARCH_WB2);
        const auto h = p->getIntf<QueryGpuStatus>();
        ASSERT_EQ(h.state, MKIS_OK);
        EXPECT_EQ(h.value.getVersion(), c.sent);
        const auto r = h.value.callable()();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value.extraUtil.state, c.extraState);
        ASSERT_EQ(kernel->commands(2).size(), 1u);
        EXPECT_EQ(kernel->commands(2)[0].version(), c.sent);
    }
}

// Without the JD1 family the provider could not read the temperature, which this chip sends in
// integer thousandths, 51500 for 51.5.
TEST_F(HandlesTest, ChipFamilyReachesTheDecoding) {
    model->arch = GpuModel::Jd1;
    model->memTemp = 45;
    model->temperature[0] = 51.5;
    auto p = provider(DEV_ARCH_JD1);
    const auto mem = p->getIntf<QueryMemoryTemperature>();
    ASSERT_EQ(mem.state, MKIS_OK);
    EXPECT_EQ(mem.value.getVersion(), 2u);
    EXPECT_EQ(mem.value.callable()().value, 45u);
    const auto temp = p->getIntf<QueryTemper>();
    ASSERT_EQ(temp.state, MKIS_OK);
    EXPECT_FLOAT_EQ(temp.value.callable()(QueryTemperParam{0}).value, 51.5f);
}

// Version 0 is a real version and must not be taken for a failed negotiation. The virtual GPU
// number, 6, is passed as a plain value instead of a parameter struct.
TEST_F(HandlesTest, VersionZeroAndByValueInterfaces) {
    model->pstate = 2;
    model->vgpus[6] = {33, 4096, 1024};
    auto p = provider(DEV_ARCH_WB1);
    const auto pstate = p->getIntf<QueryPstate>();
    ASSERT_EQ(pstate.state, MKIS_OK);
    EXPECT_EQ(pstate.value.getVersion(), 0u);
    EXPECT_EQ(pstate.value.callable()().value, 2u);
    const auto vgpu = p->getIntf<QueryVgpuMemInfo>();
    ASSERT_EQ(vgpu.state, MKIS_OK);
    const auto m = vgpu.value.callable()(6u);
    EXPECT_EQ(m.value.total.value, 4096u);
    EXPECT_EQ(m.value.used.value, 1024u);
}

}  // namespace
