/*
 * Checks how mediated devices are read from sysfs, using a directory tree built on a simulated
 * node. MdevPhysical answers for a parent function, MdevType for one type directory below it, and
 * MdevVirtual for a created device. The fixture registers only the GPU, so a test must call
 * mdevParent before there are types, and mdevDevice after that for devices. Many tests rewrite or
 * remove single files to separate three outcomes: not supported, unreadable and malformed. Log
 * lines are compared as well, as they are part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::MdevPhysical;
using qzmp::linux_::MdevType;
using qzmp::linux_::MdevVirtual;
using Names = std::vector<std::string>;

const std::string kAddr = "0000:3b:00.0";
const std::string kDir = "/sys/devices/pci0000:00/0000:3b:00.0";
// A sorts after B although the tests create A first, so a list that gives B, A shows sorting and
// not creation order.
const std::string kUuidA = "1b2c3d4e-0000-4000-8000-00aabbccddee";
const std::string kUuidB = "0b2c3d4e-0000-4000-8000-00aabbccddee";

class Mdev : public ::testing::Test {
protected:
    // No mdev bus is set up here; NoMdevBus depends on that.
    void SetUp() override { node.gpu({.addr = kAddr}); }
    qzsim::Node node;
};

TEST_F(Mdev, TypeIdsSortedBytewiseAndFilteredByFreeInstances) {
    // Digits after the dash may be missing altogether, but a letter among them or an upper-case
    // prefix rules the name out. As bytes are compared, qzgpu-10 comes before qzgpu-2.
    node.mdevParent(kAddr, {{.id = "qzgpu-2", .available = ""},
                            {.id = "qzgpu-10", .available = "3\n"},
                            {.id = "qzgpu-", .available = "0\n"},
                            {.id = "qzgpu-1a"},
                            {.id = "QZGPU-1"},
                            {.id = "qzgpu-7", .available = "1\n"}});
    // The type stays supported without this file, but it can no longer count as available.
    node.remove(kDir + "/mdev_supported_types/qzgpu-7/available_instances");
    node.file(kDir + "/mdev_supported_types/qzgpu-5", "");  // a regular file is no type
    MdevPhysical parent(kAddr);
    auto supported = parent.getSupportedTypeIds();
    EXPECT_EQ(supported.state, qzmp::QZMP_OK);
    EXPECT_EQ(supported.value, (Names{"qzgpu-", "qzgpu-10", "qzgpu-2", "qzgpu-7"}));
    auto available = parent.getAvailableTypeIds();
    EXPECT_EQ(available.state, qzmp::QZMP_OK);
    // An empty count, a count of 0 and a missing file each drop their type without failing the
    // call.
    EXPECT_EQ(available.value, (Names{"qzgpu-10"}));
}

// The count is parsed as a signed 32-bit number: leading blanks and a plus sign are accepted and
// text behind the digits is ignored. Thus -1 comes out as 0xffffffff, while 2147483648, one above
// the signed maximum, fails. An empty file counts as a read failure, but a lone newline is read
// and then fails as a number.
TEST_F(Mdev, AvailableInstances) {
    const struct {
        const char *text;
        qzmp::QzmpReturn state;
        uint32_t value;
    } cases[] = {
        {"3\n", qzmp::QZMP_OK, 3},
        {"  7", qzmp::QZMP_OK, 7},
        {"12abc", qzmp::QZMP_OK, 12},
        {"+4", qzmp::QZMP_OK, 4},
        {"-1\n", qzmp::QZMP_OK, 0xffffffffu},
        {"", qzmp::QZMP_FILE_READ_FAILED, 0},
        {"\n", qzmp::QZMP_FAILURE, 0},
        {"abc", qzmp::QZMP_FAILURE, 0},
        {"2147483648", qzmp::QZMP_FAILURE, 0},
    };
    for (const auto &c : cases) {
        // Each round writes the type again with the next text.
        node.mdevParent(kAddr, {{.id = "qzgpu-3", .available = c.text}});
        auto r = MdevPhysical(kAddr).getAvailableInstances("qzgpu-3");
        EXPECT_EQ(r.state, c.state) << '"' << c.text << '"';
        EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    }
}

TEST_F(Mdev, TypeIdFromTheCallerMustBeATypeId) {
    node.mdevParent(kAddr, {{.id = "qzgpu-3", .available = "5\n"}});
    node.file(kDir + "/available_instances", "9\n");
    MdevPhysical parent(kAddr);
    // The id becomes part of a path, so the whole text must have the form of a type id. For
    // instance, qzgpu-3/../qzgpu-3 would lead to the real directory holding 5 and is still
    // refused, as is a correct id with a newline behind it.
    for (const char *id : {"qzgpu-3/..", "../..", "qzgpu-3/../qzgpu-3", "qzgpu-.*", "", "qzgpu-3\n"}) {
        auto r = parent.getAvailableInstances(id);
        EXPECT_EQ(r.state, qzmp::QZMP_INVALID_ARGUMENT) << id;
        EXPECT_EQ(r.value, 0u) << id;
    }
    MdevType bad(kAddr, "..");
    // The constructor reports nothing, so a bad id shows up in each reading method.
    EXPECT_EQ(bad.readName().state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(bad.decode().state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(parent.getAvailableInstances("qzgpu-3").value, 5u);
}

TEST_F(Mdev, NoMdevBus) {
    MdevPhysical parent(kAddr);
    EXPECT_EQ(parent.getSupportedTypeIds().state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent.getAvailableTypeIds().state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent.getAvailableInstances("qzgpu-1").state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent.listMdevUuids().state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(MdevVirtual::listUuids().state, qzmp::QZMP_NOT_SUPPORTED);
    // hasDevice returns a plain bool, so a host without the bus looks the same as an unknown
    // device.
    EXPECT_FALSE(MdevVirtual::hasDevice(kUuidA));
}

TEST_F(Mdev, ParentWithoutTypeDirectory) {
    // The bus and the link to the parent exist, only mdev_supported_types is absent. That is
    // QZMP_FAILURE, in contrast to the QZMP_NOT_SUPPORTED of a host without the bus.
    node.mdevBus(true).link("/sys/class/mdev_bus/" + kAddr, kDir);
    qztest::LogCapture log;
    auto r = MdevPhysical(kAddr).getSupportedTypeIds();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(log.take('E'), (Names{"E iterEntries >> iterFiles() fail to open : /sys/class/mdev_bus/0000:3b:00.0/"
                                    "mdev_supported_types "}));
}

TEST_F(Mdev, DevicesOfAParentAndOfTheHost) {
    node.gpu({.addr = "0000:5e:00.0"});
    node.mdevParent(kAddr, {{.id = "qzgpu-1"}});
    node.mdevParent("0000:5e:00.0", {{.id = "qzgpu-1"}});
    // A parent without devices gives an empty list.
    EXPECT_EQ(MdevPhysical(kAddr).listMdevUuids().value, Names{});
    node.mdevDevice(kAddr, {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "1\n"});
    node.mdevDevice(kAddr, {.uuid = kUuidB, .type = "qzgpu-1", .vgpuId = "2\n"});
    const std::string other = "3b2c3d4e-0000-4000-8000-00aabbccddee";
    node.mdevDevice("0000:5e:00.0", {.uuid = other, .type = "qzgpu-1", .vgpuId = "3\n"});
    node.file(kDir + "/4b2c3d4e-0000-4000-8000-00aabbccddee", "");  // a file is no device
    auto mine = MdevPhysical(kAddr).listMdevUuids();
    EXPECT_EQ(mine.state, qzmp::QZMP_OK);
    EXPECT_EQ(mine.value, (Names{kUuidB, kUuidA}));
    auto all = MdevVirtual::listUuids();
    EXPECT_EQ(all.state, qzmp::QZMP_OK);
    EXPECT_EQ(all.value, (Names{kUuidB, kUuidA, other}));
}

TEST_F(Mdev, DeviceFacts) {
    node.mdevParent(kAddr, {{.id = "qzgpu-3"}});
    // Blanks before the number and the newline after it do not disturb the parsed id.
    node.mdevDevice(kAddr, {.uuid = kUuidA, .type = "qzgpu-3", .vgpuId = "  42\n"});
    MdevVirtual dev(kUuidA);
    EXPECT_EQ(dev.getDeviceUuid(), kUuidA);
    auto id = dev.getVgpuId();
    EXPECT_EQ(id.state, qzmp::QZMP_OK);
    EXPECT_EQ(id.value, 42u);
    auto type = dev.getTypeId();
    EXPECT_EQ(type.state, qzmp::QZMP_OK);
    EXPECT_EQ(type.value, "qzgpu-3");
    auto parent = dev.getParentSbdf();
    EXPECT_EQ(parent.state, qzmp::QZMP_OK);
    EXPECT_EQ(parent.value, kAddr);
}

TEST_F(Mdev, UnknownAndMalformedDevices) {
    node.mdevParent(kAddr, {{.id = "qzgpu-3"}});
    qztest::LogCapture log;
    MdevVirtual absent(kUuidB);
    EXPECT_EQ(absent.getTypeId().state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(absent.getParentSbdf().state, qzmp::QZMP_FAILURE);
    // A well-formed uuid that does not exist fails silently, so callers may ask about a device
    // that has gone without filling the log.
    EXPECT_TRUE(log.take().empty());
    // Malformed texts get their own state: a path that climbs out of the directory, an empty text,
    // and a uuid one digit short.
    for (const char *text : {"../../../devices/pci0000:00", "", "1b2c3d4e-0000-4000-8000-00aabbccdde"}) {
        MdevVirtual bad(text);
        EXPECT_EQ(bad.getVgpuId().state, qzmp::QZMP_INVALID_ARGUMENT) << text;
        EXPECT_EQ(bad.getTypeId().state, qzmp::QZMP_INVALID_ARGUMENT) << text;
        EXPECT_EQ(bad.getParentSbdf().state, qzmp::QZMP_INVALID_ARGUMENT) << text;
    }
}

// Unlike the instance count, a vgpu id refuses a minus sign and accepts numbers above 32 bits, of
// which the low 32 bits are kept: 4294967297 is 2^32 + 1 and gives 1. Twenty nines exceed even 64
// bits and fail.
TEST_F(Mdev, VgpuIdTexts) {
    const struct {
        const char *text;
        qzmp::QzmpReturn state;
        uint32_t value;
    } cases[] = {
        {"7\n", qzmp::QZMP_OK, 7},
        {"4294967297", qzmp::QZMP_OK, 1},
        {"12abc", qzmp::QZMP_OK, 12},
        {"", qzmp::QZMP_FILE_READ_FAILED, 0},
        {"x1", qzmp::QZMP_FAILURE, 0},
        {"-1", qzmp::QZMP_FAILURE, 0},
        {"99999999999999999999", qzmp::QZMP_FAILURE, 0},
    };
    for (const auto &c : cases) {
        node.file("/sys/devices/vdev/qzgpu_vgpu/vgpu_id", c.text);
        qztest::LogCapture log;
        // readVgpuId takes the device directory itself, so no parent, type or uuid is needed here.
        auto r = MdevVirtual::readVgpuId("/sys/devices/vdev");
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
        auto errors = log.take('E');
        if (c.state == qzmp::QZMP_OK) {
            EXPECT_TRUE(errors.empty()) << c.text;
        } else {
            ASSERT_FALSE(errors.empty()) << c.text;
            // Only the last error line is compared, which leaves room for lines logged before it.
            EXPECT_EQ(errors.back(), "E readVgpuId >> Failed to read vgpu id from  /sys/devices/vdev ");
        }
    }
}

TEST_F(Mdev, UuidOfAVgpuId) {
    node.mdevParent(kAddr, {{.id = "qzgpu-1"}});
    node.mdevDevice(kAddr, {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "5\n"});
    node.mdevDevice(kAddr, {.uuid = kUuidB, .type = "qzgpu-1", .vgpuId = "6\n"});
    qztest::LogCapture log;
    auto found = MdevVirtual::getUuid(kAddr, 5);
    EXPECT_EQ(found.state, qzmp::QZMP_OK);
    EXPECT_EQ(found.value, kUuidA);
    // No match is not an error: the state is QZMP_OK and the uuid is empty, so callers must look
    // at the value too. Only a parent that cannot be opened gives QZMP_FAILURE.
    auto none = MdevVirtual::getUuid(kAddr, 9);
    EXPECT_EQ(none.state, qzmp::QZMP_OK);
    EXPECT_EQ(none.value, "");
    EXPECT_TRUE(log.take().empty());

    auto missing = MdevVirtual::getUuid("0000:5e:00.0", 5);
    EXPECT_EQ(missing.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(missing.value, "");
    // The directory reader logs first, then getUuid adds which id it was looking for.
    EXPECT_EQ(log.take('E'), (Names{"E iterEntries >> iterFiles() fail to open : /sys/class/mdev_bus/0000:5e:00.0 ",
                                    "E getUuid >> Failed to get vgpu uuid for vgpuid  5 "}));
}

TEST_F(Mdev, HasDeviceComparesLiterally) {
    node.mdevParent(kAddr, {{.id = "qzgpu-1"}});
    node.mdevDevice(kAddr, {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "5\n"});
    EXPECT_TRUE(MdevVirtual::hasDevice(kUuidA));
    EXPECT_FALSE(MdevVirtual::hasDevice(kUuidB));
    EXPECT_FALSE(MdevVirtual::hasDevice(".*"));
    // Read as a pattern, the two dots would match the last two digits of kUuidA; compared
    // literally they match nothing.
    EXPECT_FALSE(MdevVirtual::hasDevice("1b2c3d4e-0000-4000-8000-00aabbccdd.."));
}

// ---- type descriptions ------------------------------------------------------

struct Decoded {
    qzmp::QzmpReturn state;
    // frameBuffer, maxEncodeNum, maxDecodeNum, width, height, maxVirtualDisplay, maxInstances;
    // -1: the field keeps state 6
    std::array<int64_t, 7> fields;
};

// Flattens the optional fields into numbers that can be compared in one step. The 64-bit type
// keeps an unset field, -1, apart from a real 0xffffffff. An unset field must also hold the value
// 0.
std::array<int64_t, 7> fieldsOf(const qzmp::MdevVirtType &t) {
    const qzmp::Sv<uint32_t> *f[] = {&t.frameBuffer,        &t.maxEncodeNum,        &t.maxDecodeNum,
                                     &t.maxResolutionWidth, &t.maxResolutionHeight, &t.maxVirtualDisplay,
                                     &t.maxInstances};
    std::array<int64_t, 7> out{};
    for (size_t i = 0; i < 7; ++i) {
        if (f[i]->state == qzmp::QZMP_NOT_SUPPORTED) {
            EXPECT_EQ(f[i]->value, 0u);
            out[i] = -1;
        } else {
            EXPECT_EQ(f[i]->state, qzmp::QZMP_OK);
            out[i] = f[i]->value;
        }
    }
    return out;
}

// Blanks are removed, then the options between commas are taken from left to right. The first bad
// one ends the decode with QZMP_FAILURE, but earlier fields stay:
// framebuffer=1,max_instances,max_encode_num=3 keeps 1 and does not reach the 3. A trailing comma
// is allowed, a leading or doubled one is not. Unknown keys are skipped, and keys are
// case-sensitive. When a key repeats, the last value wins.
TEST_F(Mdev, DescriptionGrammar) {
    const int64_t u = -1;
    // Numbers follow the same signed 32-bit parsing as the instance count, so 2048MB gives 2048
    // and 4294967296 fails. For 1x2x3 the width is 1 and the height is 3, the number after the
    // last x.
    const struct {
        const char *description;
        Decoded expected;
    } cases[] = {
        {"max_resolution = 1920x1080, framebuffer = 2048\n", {qzmp::QZMP_OK, {2048, u, u, 1920, 1080, u, u}}},
        {"max_encode_num=2,max_decode_num=4,max_qz_virtual_display=1,max_instances=8",
         {qzmp::QZMP_OK, {u, 2, 4, u, u, 1, 8}}},
        {"framebuffer=2048,", {qzmp::QZMP_OK, {2048, u, u, u, u, u, u}}},
        {",framebuffer=2048", {qzmp::QZMP_FAILURE, {u, u, u, u, u, u, u}}},
        {"framebuffer=2048,,max_instances=2", {qzmp::QZMP_FAILURE, {2048, u, u, u, u, u, u}}},
        {"framebuffer=1,max_instances,max_encode_num=3", {qzmp::QZMP_FAILURE, {1, u, u, u, u, u, u}}},
        {"max_resolution=1920", {qzmp::QZMP_FAILURE, {u, u, u, u, u, u, u}}},
        {"Framebuffer=1", {qzmp::QZMP_OK, {u, u, u, u, u, u, u}}},
        {"framebuffer=2048MB", {qzmp::QZMP_OK, {2048, u, u, u, u, u, u}}},
        {"   \n", {qzmp::QZMP_FAILURE, {u, u, u, u, u, u, u}}},
        {"max_resolution=1x2x3", {qzmp::QZMP_OK, {u, u, u, 1, 3, u, u}}},
        {"framebuffer=1,framebuffer=2", {qzmp::QZMP_OK, {2, u, u, u, u, u, u}}},
        {"max_instances=a=b=c", {qzmp::QZMP_FAILURE, {u, u, u, u, u, u, u}}},  // first "=" splits; no number
        {"framebuffer=-1", {qzmp::QZMP_OK, {0xffffffff, u, u, u, u, u, u}}},
        {"framebuffer=4294967296,max_instances=1", {qzmp::QZMP_FAILURE, {u, u, u, u, u, u, u}}},
        {"\tmax_instances=3", {qzmp::QZMP_OK, {u, u, u, u, u, u, u}}},  // only blanks are removed
    };
    for (const auto &c : cases) {
        node.mdevParent(
            kAddr, {{.id = "qzgpu-4", .name = "QZV 4Q\n", .deviceApi = "vfio-pci\n", .description = c.description}});
        auto r = MdevType(kAddr, "qzgpu-4").decode();
        EXPECT_EQ(r.state, c.expected.state) << c.description;
        EXPECT_EQ(fieldsOf(r.value), c.expected.fields) << c.description;
        // The id, name and interface must be present even in the rows where the description fails.
        EXPECT_EQ(r.value.typeId.value, "qzgpu-4");
        EXPECT_EQ(r.value.name.value, "QZV 4Q");
        EXPECT_EQ(r.value.deviceApi.value, "vfio-pci");
    }
}

TEST_F(Mdev, DescriptionLogs) {
    node.mdevParent(kAddr,
                    {{.id = "qzgpu-4", .description = "max_resolution=1920x1080, Framebuffer=1, max_instances=2"}});
    qztest::LogCapture log;
    auto r = MdevType(kAddr, "qzgpu-4").decode();
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    // take() without a level returns the lines of all levels in order. The unknown option draws a
    // warning and decoding goes on to max_instances; the options appear with their blanks already
    // removed.
    EXPECT_EQ(log.take(), (Names{"I decode >> max resolution is  max_resolution=1920x1080 ",
                                 "W decode >> mismatch. Current description option is  Framebuffer=1 ",
                                 "I decode >> max instance is  max_instances=2 "}));
}

TEST_F(Mdev, UnreadableAttributes) {
    node.mdevParent(kAddr, {{.id = "qzgpu-4", .name = "QZV 4Q  \n", .deviceApi = " vfio-pci\n"}});
    // Without a description decode fails as a whole, yet the attributes read from the other files
    // are still returned.
    node.remove(kDir + "/mdev_supported_types/qzgpu-4/description");
    MdevType type(kAddr, "qzgpu-4");
    auto r = type.decode();
    EXPECT_EQ(r.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_EQ(r.value.typeId.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.name.value, "QZV 4Q");
    EXPECT_EQ(r.value.deviceApi.value, " vfio-pci");  // leading white space stays
    EXPECT_EQ(fieldsOf(r.value), (std::array<int64_t, 7>{-1, -1, -1, -1, -1, -1, -1}));

    // Writing the type again brings the description back. The same MdevType object sees the
    // change, so it reads the files on each decode.
    node.mdevParent(kAddr, {{.id = "qzgpu-4"}});
    node.remove(kDir + "/mdev_supported_types/qzgpu-4/name");
    auto named = type.decode();
    EXPECT_EQ(named.state, qzmp::QZMP_OK);
    // An unreadable name is recorded only in its own field and leaves the overall state at
    // QZMP_OK, unlike an unreadable description.
    EXPECT_EQ(named.value.name.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_EQ(named.value.deviceApi.state, qzmp::QZMP_OK);
}

}  // namespace
