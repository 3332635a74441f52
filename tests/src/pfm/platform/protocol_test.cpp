// The PFM protocol against the fake firmware: opening a GPU by index, the PFM memory, the
// start, stop and dump-once jobs as the firmware decodes them, and the MSS hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/pfm/platform/pfm_protocol.h"
#include "tests/support/dri_fixture.h"

using namespace pfm::proto;

namespace pfmtest {
namespace {

// Exercises PfmProtocol from opening a GPU to its destruction, and checks what arrives at the
// simulated firmware rather than the protocol's own state. The usual order is init, pfmInit for
// the shared memory, the global configuration, the instance lists, and then start, dump or stop.
// Each of those last three submits a job, which the tests read back both as decoded fields and as
// raw bytes. The first start creates the job buffer that later jobs reuse, so several tests depend
// on what was configured before it.
ProtoInstanceConfig gpuInstance(uint32_t core, uint32_t wrapper, uint32_t instance) {
    ProtoInstanceConfig c;
    c.coreId = core;
    c.driverWrapper = wrapper;
    c.driverInstance = instance;
    c.bufferOffset = 40960;
    // The descriptor follows the instance's buffer without a gap: 40960 plus the 1048576 bytes per
    // instance that openWithMemory configures.
    c.descriptorOffset = 40960 + 1048576;
    return c;
}

class ProtocolTest : public DriFixture {
protected:
    // Opens GPU 0 (jd1, two cores) and sets up a PFM memory of the given size.
    void openWithMemory(PfmProtocol &proto, uint64_t size = 2 * 1048576) {
        // A failing ASSERT here leaves only this helper, not the test that called it, so later
        // failures in a test may stem from this setup.
        ASSERT_EQ(proto.init(), 0u);
        ProtoPfmInitParam param;
        param.domainFlag = 1;
        param.size = size;
        ASSERT_EQ(proto.pfmInit(param, desc_), 0u);
        ProtoGlobalConfig g;
        g.bytesPerInstance = 1048576;
        proto.setPfmGlobalConfig(g);
    }
    void SetUp() override {
        DriFixture::SetUp();
        // The mask differs per core so that mixing them up shows: four bits each, 0x3 for core 0
        // and 0xF for core 1.
        addNode("renderD128", familyGpu(0x401, 2, 0x00F3));
    }
    SimDrmJob job(int i) {
        // Jobs are numbered from 0 in the order they were submitted.
        SimDrmJob j{};
        EXPECT_EQ(sim().job(i, &j), 0);
        return j;
    }
    std::string jobBytes(int i) {
        // The first call passes no buffer and only learns the size; the second copies the bytes
        // into a string of that length.
        std::string b(sim().jobBytes(i, nullptr, 0), '\0');
        sim().jobBytes(i, b.data(), b.size());
        return b;
    }
    PfmProtocol::PfmMemDesc desc_;
};

// A job buffer in host memory, for the header and region writers alone.
struct HostMemory : IMemory {
    // The fill value is neither 0 nor a value the writers are expected to store, so a byte they
    // touch by mistake stands out.
    explicit HostMemory(size_t n) : bytes(n, 0xEE) {
        size = n;
        cpuAddress = bytes.data();
    }
    uint32_t alloc() override { return 0; }
    uint32_t free() override { return 0; }
    // cpuAddress points into this vector, so it must not be resized after construction.
    std::vector<unsigned char> bytes;
};

TEST(JobBuffer, HeaderAndRegionWriteTheirWordsAndNothingElse) {
    HostMemory job(200);
    PfmProtocol proto(0);
    // Each writer returns the number of bytes it covers, which gives the next offset: the region
    // starts at 72 and the block after it at 72 + 24 = 96.
    EXPECT_EQ(proto.fillHeader(&job), 72u);
    EXPECT_EQ(proto.fillRegion(&job, 72, 568), 24u);
    std::vector<unsigned char> want(200, 0xEE);
    auto put = [&want](size_t off, uint32_t v) { std::memcpy(&want[off], &v, 4); };
    put(24, 1), put(28, 0x66), put(40, 72), put(44, 1), put(64, static_cast<uint32_t>(getpid()));
    put(72, 12), put(80, 96), put(88, 568);
    // Comparing the whole buffer also proves that the gaps between the words keep their fill; the
    // writers do not zero them.
    EXPECT_EQ(job.bytes, want);
}

TEST_F(ProtocolTest, AnIndexPastTheGpusGives1AndKeepsNothingOpen) {
    addNode("renderD129", familyGpu(0x401, 2, 0xFF));
    // Indices start at 0, so with two GPUs the index 2 is the first one out of range.
    PfmProtocol proto(2);
    EXPECT_EQ(proto.init(), 1u);
    EXPECT_EQ(sim().count("device"), 0);
    uint32_t count = 0;
    EXPECT_EQ(PfmProtocol::getGpuNumber(count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(ProtocolTest, OpeningTwiceOpensTheGpuOnce) {
    PfmProtocol proto(0);
    EXPECT_EQ(proto.init(), 0u);
    EXPECT_EQ(proto.init(), 0u);
    EXPECT_EQ(sim().count("calls:qzgpu_device_initialize"), 1);
    EXPECT_EQ(proto.getArchType(), 4u);
    uint32_t cores = 0;
    EXPECT_EQ(proto.getGPUCoreNum(cores), 0u);
    EXPECT_EQ(cores, 2u);
}

TEST_F(ProtocolTest, AFailedOpeningLeavesTheProtocolClosedForAnotherTry) {
    PfmProtocol proto(0);
    sim().fail("qzgpu_vm_context_create", -1, 0);
    EXPECT_EQ(proto.init(), 11u);
    // An arch type of 0 stands for a GPU that is not open; the same object can then be opened
    // again.
    EXPECT_EQ(proto.getArchType(), 0u);
    sim().fail("qzgpu_vm_context_create", 0, 0);
    EXPECT_EQ(proto.init(), 0u);
}

TEST_F(ProtocolTest, MpxMaskOfACore) {
    PfmProtocol proto(0);
    ASSERT_EQ(proto.init(), 0u);
    uint32_t mask = 0;
    // The mask 0xF3 is split by core: shifted right by 4 it leaves 0xF for core 1, and its low
    // four bits leave 3 for core 0.
    EXPECT_EQ(proto.gpuCoreGetMpxMask(1, mask), 0u);
    EXPECT_EQ(mask, 0xFu);
    EXPECT_EQ(proto.gpuCoreGetMpxMask(0, mask), 0u);
    EXPECT_EQ(mask, 3u);
    // a core the GPU does not have
    EXPECT_EQ(proto.gpuCoreGetMpxMask(2, mask), 1u);
    EXPECT_EQ(proto.gpuCoreGetMpxMask(3, mask), 1u);
}

TEST_F(ProtocolTest, AGpuWithoutMpxUnitsGives19) {
    // Adding a node under the same name replaces the description given in SetUp, so this is still
    // a single GPU.
    addNode("renderD128", familyGpu(0x401, 2, 0));
    PfmProtocol proto(0);
    ASSERT_EQ(proto.init(), 0u);
    uint32_t mask = 0;
    // A mask of 0 for the whole GPU gives 19, which keeps it apart from the 1 for a core number
    // out of range.
    EXPECT_EQ(proto.gpuCoreGetMpxMask(0, mask), 19u);
}

TEST_F(ProtocolTest, ChipsBeforeWb2HaveNoPfmMemory) {
    addNode("renderD128", familyGpu(0x201, 2, 0xFF));
    PfmProtocol proto(0);
    ASSERT_EQ(proto.init(), 0u);
    ProtoPfmInitParam param;
    param.size = 65536;
    PfmProtocol::PfmMemDesc desc;
    EXPECT_EQ(proto.pfmInit(param, desc), 9u);
    // The chip is turned down before any memory is allocated, so there is nothing to release.
    EXPECT_EQ(sim().count("bo"), 0);
}

TEST_F(ProtocolTest, PfmMemoryDomainFollowsTheFlag) {
    for (uint8_t flag : {uint8_t{1}, uint8_t{0}}) {
        // Empties the call log, so the domain found below was written in this round and not in the
        // previous one.
        sim().reset();
        PfmProtocol proto(0);
        ASSERT_EQ(proto.init(), 0u);
        ProtoPfmInitParam param;
        param.domainFlag = flag;
        param.size = 65536;
        PfmProtocol::PfmMemDesc desc;
        ASSERT_EQ(proto.pfmInit(param, desc), 0u);
        EXPECT_EQ(desc.size, 65536u);
        EXPECT_NE(desc.cpuAddress, nullptr);
        EXPECT_NE(sim().callLog().find(flag ? "domain=1" : "domain=4"), std::string::npos);
        EXPECT_EQ(proto.pfmDeinit(), 0u);
        EXPECT_EQ(sim().count("bo"), 0);
        EXPECT_EQ(proto.pfmDeinit(), 0u);  // again: nothing left
    }
}

TEST_F(ProtocolTest, AStartWithoutGpuInstancesIsRefusedAndSendsNothing) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    EXPECT_NE(proto.startPfm(), 0u);
    EXPECT_EQ(sim().count("jobs"), 0);
    // Stop and dump-once reuse the job of a start. Without one they give 1 and submit nothing.
    EXPECT_EQ(proto.stopPfm(), 1u);
    EXPECT_EQ(proto.triggerPfmDumpOnce(), 1u);
}

TEST_F(ProtocolTest, TheStartJobAsTheFirmwareReadsIt) {
    PfmProtocol proto(0);
    openWithMemory(proto, 2 * 1048576);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1), gpuInstance(0, 2, 1), gpuInstance(1, 1, 2)});
    ASSERT_EQ(proto.startPfm(), 0u);
    SimDrmJob j = job(0);
    EXPECT_EQ(j.headerValid, 1u);
    EXPECT_EQ(j.submitSize, 896u);  // 104 + 3 x 232 + 96
    // Counted from the start block at offset 96 to the end of the job: 896 - 96 = 800.
    EXPECT_EQ(j.regionLength, 800u);
    EXPECT_EQ(j.instances, 3u);
    EXPECT_EQ(j.command, 3u);
    EXPECT_EQ(j.action, 1u);
    EXPECT_EQ(j.pid, static_cast<uint32_t>(getpid()));
    SimDrmInstance in{};
    ASSERT_EQ(sim().instance(2, &in), 0);
    EXPECT_EQ(in.core, 1u);
    EXPECT_EQ(in.driverInstance, 2u);
    EXPECT_EQ(in.bufferBytes, 1048576u);
    // The kick-info page is the last page of the PFM memory.
    EXPECT_EQ(j.kickInfoAddress, in.bufferAddress - 40960 + 2 * 1048576 - 4096);
}

TEST_F(ProtocolTest, StopRepeatsTheStartJobAndDumpOnceChangesOnlyTheCommand) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1)});
    ASSERT_EQ(proto.startPfm(), 0u);
    ASSERT_EQ(proto.triggerPfmDumpOnce(), 0u);
    ASSERT_EQ(proto.stopPfm(), 0u);
    EXPECT_EQ(job(1).action, 3u);
    EXPECT_EQ(job(2).action, 2u);
    EXPECT_EQ(sim().count("running"), 0);
    std::string start = jobBytes(0), dump = jobBytes(1), stop = jobBytes(2);
    ASSERT_EQ(start.size(), dump.size());
    // The same bytes are decoded as action 1 the first time and 2 the second, so whether they mean
    // start or stop depends on what the firmware is already running.
    EXPECT_EQ(start, stop);
    for (size_t i = 0; i < start.size(); ++i) {
        // Byte 104 is the ninth byte of the start block at 96. Its low three bits hold the
        // command, which becomes 4 for a dump, and its upper bits must stay as they were.
        if (i == 104) {
            EXPECT_EQ(dump[i] & 7, 4);
            EXPECT_EQ(dump[i] & ~7, start[i] & ~7);
        } else {
            EXPECT_EQ(dump[i], start[i]) << i;
        }
    }
    EXPECT_EQ(sim().count("calls:qzgpu_bo_alloc"), 2);  // PFM memory and one job buffer
}

TEST_F(ProtocolTest, ARefusedStartGives3AndKeepsTheJobBuffer) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1)});
    sim().setStartAnswer(5);
    // The submission itself succeeds and the refusal is read from the firmware's answer, hence 3
    // and not the 15 or 16 of a failed submission.
    EXPECT_EQ(proto.startPfm(), 3u);
    sim().setStartAnswer(0);
    EXPECT_EQ(proto.startPfm(), 0u);
    EXPECT_EQ(sim().count("calls:qzgpu_bo_alloc"), 2);
}

TEST_F(ProtocolTest, AConfigurationLargerThanTheFirstJobBufferGives1) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1)});
    ASSERT_EQ(proto.startPfm(), 0u);
    ASSERT_EQ(proto.stopPfm(), 0u);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1), gpuInstance(0, 2, 1)});
    // The first start fixed the buffer for one instance, 104 + 232 + 96 = 432 bytes, and two need
    // 664. The buffer is not grown, and nothing is sent: the two jobs counted below are the
    // earlier start and stop.
    EXPECT_EQ(proto.startPfm(), 1u);
    EXPECT_EQ(sim().count("jobs"), 2);
}

TEST_F(ProtocolTest, FailedSubmissionsAreReported) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1)});
    sim().fail("qzgpu_semaphore_wait", -62, 0);
    EXPECT_EQ(proto.startPfm(), 16u);
    sim().fail("qzgpu_semaphore_wait", 0, 0);
    sim().fail("qzgpu_job_submit_v3", -5, 0);
    // Getting 15 and not 1 shows that the stop did try to submit: a start whose wait timed out
    // still leaves a job to stop with.
    EXPECT_EQ(proto.stopPfm(), 15u);
}

TEST_F(ProtocolTest, TheMssBlockReachesTheDriverOnlyWithInstances) {
    PfmProtocol proto(0);
    openWithMemory(proto);
    // An empty list counts as success and never reaches the driver.
    EXPECT_EQ(proto.sendMssConfigs(), 0u);
    EXPECT_EQ(sim().count("calls:qzgpu_pfm_set_mss_config"), 0);
    ProtoInstanceConfig c = gpuInstance(255, 5, 12);
    proto.setMssInstanceConfigs({c});
    ASSERT_EQ(proto.sendMssConfigs(), 0u);
    SimDrmInstance in{};
    ASSERT_EQ(sim().instance(0, &in), 0);
    EXPECT_EQ(in.mss, 1u);
    EXPECT_EQ(in.driverWrapper, 5u);
    EXPECT_EQ(in.driverInstance, 12u);
    sim().fail("qzgpu_pfm_set_mss_config", -1, 0);
    EXPECT_EQ(proto.sendMssConfigs(), 17u);
}

TEST_F(ProtocolTest, DestructionReleasesMemoriesAndTheGpu) {
    {
        // The inner scope ends while the firmware is still started, without stopPfm or pfmDeinit,
        // so the destructor alone has to release both memories and the device.
        PfmProtocol proto(0);
        openWithMemory(proto);
        proto.setGPUInstanceConfigs({gpuInstance(0, 1, 1)});
        ASSERT_EQ(proto.startPfm(), 0u);
    }
    for (const char *what : {"bo", "range", "vm_map", "device", "semaphore"}) EXPECT_EQ(sim().count(what), 0) << what;
}

}  // namespace
}  // namespace pfmtest
