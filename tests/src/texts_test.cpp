// Text arguments of the C interface laid out against an inaccessible page: a
// text without a NUL within the bound is refused with 3 and nothing is written
// (a reader that went on past the bound would fault on the page), and the
// longest texts that end right before the page are still read and answered.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

// The bound of text arguments: a text ends with its NUL within 256 bytes.
constexpr size_t kBound = 256;

constexpr const char *kTextAddr = "0000:3b:00.0";
constexpr const char *kOtherAddr = "0000:5e:00.0";
constexpr const char *kTextVgpu = "5f0c5a3e-8f0e-4c6a-9d2b-6a1f3c2d4e5f";

// A read-write page followed by an inaccessible one.  Every layout fills the
// whole first page with 'a', so no NUL comes before the guard page unless the
// layout puts one there.
class GuardedPage {
public:
    GuardedPage() {
        page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void *p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char *>(p);
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) ::munmap(base_, 2 * page_);
    }
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;

    bool ok() const { return base_ != nullptr; }

    // `size` bytes without a NUL that end at the guard page: `prefix`, then 'a'.
    const char *unterminated(const std::string &prefix, size_t size) {
        char *start = fill(size);
        std::memcpy(start, prefix.data(), std::min(prefix.size(), size));
        return start;
    }

    // `text` with its NUL as the last byte before the guard page.
    const char *terminated(const std::string &text) {
        char *start = fill(text.size() + 1);
        std::memcpy(start, text.data(), text.size());
        start[text.size()] = '\0';
        return start;
    }

    // Room for `size` bytes ending at the guard page, the page all 'a'.
    char *fill(size_t size) {
        std::memset(base_, 'a', page_);
        return base_ + page_ - size;
    }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
};

// What a call answered and whether it changed the caller's output.
struct TextOutcome {
    QzmlReturn code;
    bool wrote;
};

struct TextRow {
    std::string function;
    std::function<TextOutcome(const char *)> call;
    std::string valid;  // a valid text, laid out right before the guard page, and what it answers
    QzmlReturn validCode;
    // A well-formed text of 255 characters, the most the bound lets through,
    // and what it answers; empty where no such text passes the function's own
    // checks (addresses have a fixed grammar).
    std::string longest;
    std::optional<QzmlReturn> longestCode;
};

// A type identifier of 255 characters that no GPU offers.
const std::string kLongTypeId = "qzgpu-" + std::string(kBound - 1 - 6, '9');

// One WB2 GPU with a mediated type and one mediated device; the GPU is not
// partitioned, so any configuration name reaches the device and gets 4.
class TextArguments : public ::testing::Test {
protected:
    TextArguments() {
        node.disableVpu("1\n");
        node.gpu({.addr = kTextAddr, .family = 3, .misc = {0}});
        node.mdevParent(kTextAddr, {{.id = "qzgpu-3",
                                     .description = "max_resolution=1920x1080, framebuffer=2048, max_encode_num=3, "
                                                    "max_decode_num=5, max_qz_virtual_display=2, max_instances=4\n",
                                     .available = "3\n"}});
        node.mdevDevice(kTextAddr, {.uuid = kTextVgpu, .type = "qzgpu-3", .vgpuId = "5\n"});
        node.install(kernel);
        kernel->gpu(0).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        kernel->gpu(0).handle(8, 2,
                              qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x30}));
        wb2->arch = qzsim::GpuModel::Wb2;
        wb2->attach(kernel->gpu(0));
    }

    void SetUp() override {
        ASSERT_TRUE(page.ok());
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &gpu), QZML_SUCCESS);
        char uuid[64] = {};
        ASSERT_EQ(qzmlDeviceGetUUID(gpu, uuid, static_cast<int>(sizeof uuid)), QZML_SUCCESS);
        gpuUuid = uuid;
    }

    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Every C function with an input text, one row per text argument.
    std::vector<TextRow> rows() {
        QzmlDevice *const device = gpu;
        QzmlLibrary *const lib = library;
        auto handleOut = [](auto call) {
            return [call](const char *text) {
                QzmlDevice *const sentinel = reinterpret_cast<QzmlDevice *>(0x5a5a);
                QzmlDevice *out = sentinel;
                const QzmlReturn code = call(text, &out);
                return TextOutcome{code, out != sentinel};
            };
        };
        auto countOut = [](auto call) {
            return [call](const char *text) {
                unsigned int count = 0xC0FFEE;
                const QzmlReturn code = call(text, &count);
                return TextOutcome{code, count != 0xC0FFEE};
            };
        };
        auto levelOut = [](auto call) {
            return [call](const char *text) {
                const auto sentinel = static_cast<QzmlDeviceTopologyLevel>(7);  // no level has this value
                QzmlDeviceTopologyLevel level = sentinel;
                const QzmlReturn code = call(text, &level);
                return TextOutcome{code, level != sentinel};
            };
        };
        return {
            {"qzmlLibraryInitDeviceByUuid",
             handleOut([lib](const char *t, QzmlDevice **o) { return qzmlLibraryInitDeviceByUuid(lib, t, o); }),
             gpuUuid, QZML_SUCCESS, std::string(kBound - 1, 'a'), QZML_ERROR_NOT_FOUND},
            {"qzmlLibraryInitDeviceByPciSbdf",
             handleOut([lib](const char *t, QzmlDevice **o) { return qzmlLibraryInitDeviceByPciSbdf(lib, t, o); }),
             "00000000:3b:00.0", QZML_SUCCESS, "", std::nullopt},
            {"qzmlDeviceInitVirtDevice",
             handleOut([device](const char *t, QzmlDevice **o) { return qzmlDeviceInitVirtDevice(device, t, o); }),
             kTextVgpu, QZML_SUCCESS, std::string(kBound - 1, 'a'), QZML_ERROR_NOT_FOUND},
            {"qzmlDeviceGetMpcConfigurationByName",
             [device](const char *t) {
                 QzmlMpcConfiguration record;
                 std::memset(&record, 0xA5, sizeof record);
                 QzmlMpcConfiguration before = record;
                 const QzmlReturn code = qzmlDeviceGetMpcConfigurationByName(device, t, &record);
                 return TextOutcome{code, std::memcmp(&record, &before, sizeof record) != 0};
             },
             "4c.32g", QZML_ERROR_NOT_SUPPORTED, std::string(kBound - 1, 'a'), QZML_ERROR_NOT_SUPPORTED},
            {"qzmlDeviceCountAvailVirtDevices", countOut([device](const char *t, unsigned int *c) {
                 return qzmlDeviceCountAvailVirtDevices(device, t, c);
             }),
             "qzgpu-3", QZML_SUCCESS, kLongTypeId, QZML_ERROR_DRIVER_ACCESS},
            {"qzmlDeviceCountMaxVirtDevices",
             countOut([device](const char *t, unsigned int *c) { return qzmlDeviceCountMaxVirtDevices(device, t, c); }),
             "qzgpu-3", QZML_SUCCESS, kLongTypeId, QZML_ERROR_NOT_FOUND},
            {"qzmlDeviceGetPciDeviceTopology (first address)",
             levelOut([device](const char *t, QzmlDeviceTopologyLevel *l) {
                 return qzmlDeviceGetPciDeviceTopology(device, t, kOtherAddr, l);
             }),
             "7fffffff:ff:1f.7", QZML_ERROR_UNKNOWN, "", std::nullopt},
            {"qzmlDeviceGetPciDeviceTopology (second address)",
             levelOut([device](const char *t, QzmlDeviceTopologyLevel *l) {
                 return qzmlDeviceGetPciDeviceTopology(device, kOtherAddr, t, l);
             }),
             "7fffffff:ff:1f.7", QZML_ERROR_UNKNOWN, "", std::nullopt},
        };
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> wb2 = std::make_shared<qzsim::GpuModel>();
    qztest::LogCapture logs;
    GuardedPage page;
    QzmlLibrary *library = nullptr;
    QzmlDevice *gpu = nullptr;
    std::string gpuUuid;
};

TEST_F(TextArguments, UnterminatedTextsAreRefusedWithoutReadingPastTheBound) {
    for (const TextRow &row : rows()) {
        SCOPED_TRACE(row.function);
        // The bound ends at the guard page and holds no NUL: bare filler, and a
        // valid text that runs on into filler.
        for (const std::string &prefix : {std::string(), row.valid}) {
            SCOPED_TRACE("prefix '" + prefix + "'");
            const TextOutcome o = row.call(page.unterminated(prefix, kBound));
            EXPECT_EQ(o.code, QZML_ERROR_INVALID_ARGUMENT);
            EXPECT_FALSE(o.wrote);
        }
        // One character more than the longest text: 256 characters, the NUL
        // just past the bound.
        const std::string longest = row.longest.empty() ? std::string(kBound - 1, 'a') : row.longest;
        const TextOutcome atBound = row.call(page.terminated(longest + longest.back()));
        EXPECT_EQ(atBound.code, QZML_ERROR_INVALID_ARGUMENT) << "a text at the bound without a NUL";
        EXPECT_FALSE(atBound.wrote);
    }
}

TEST_F(TextArguments, TextsEndingRightBeforeTheGuardPageAreRead) {
    for (const TextRow &row : rows()) {
        SCOPED_TRACE(row.function);
        EXPECT_EQ(row.call(page.terminated(row.valid)).code, row.validCode) << "the valid text " << row.valid;
        if (row.longestCode) {
            ASSERT_EQ(row.longest.size(), kBound - 1);
            EXPECT_EQ(row.call(page.terminated(row.longest)).code, *row.longestCode)
                << "255 characters are within the bound";
        }
    }
}

// The log file's path lives in a 200-byte field of the record: a field
// without a NUL is refused, and nothing of the configuration changes.
TEST(LogConfigurationText, PathFieldWithoutNulIsRefusedAndChangesNothing) {
    GuardedPage guarded;
    ASSERT_TRUE(guarded.ok());
    QzmlLogConfiguration before;
    std::memset(&before, 0, sizeof before);
    ASSERT_EQ(qzmlLogGetConfiguration(&before), QZML_SUCCESS);

    // The record ends at the guard page; every byte but the levels is 'a'.
    auto *c = reinterpret_cast<QzmlLogConfiguration *>(guarded.fill(sizeof(QzmlLogConfiguration)));
    c->consoleLevel = QZML_LOG_LEVEL_INFO;
    c->fileLevel = QZML_LOG_LEVEL_INFO;
    c->callbackLevel = QZML_LOG_LEVEL_INFO;
    c->callback = nullptr;
    EXPECT_EQ(qzmlLogSetConfiguration(c), QZML_ERROR_INVALID_ARGUMENT);

    QzmlLogConfiguration after;
    std::memset(&after, 0, sizeof after);
    ASSERT_EQ(qzmlLogGetConfiguration(&after), QZML_SUCCESS);
    EXPECT_EQ(after.consoleLevel, before.consoleLevel);
    EXPECT_EQ(after.fileLevel, before.fileLevel);
    EXPECT_EQ(after.callbackLevel, before.callbackLevel);
    EXPECT_STREQ(after.filePath, before.filePath);
    EXPECT_EQ(after.maxLines, before.maxLines);
}

}  // namespace
