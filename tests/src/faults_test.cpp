// Start-up under a failing driver.  A small node (a protocol-1 WB2, a
// protocol-0 WB1 with its controller mailbox, a protocol-1 JD1, each with its
// render node) starts once cleanly; the calls that start-up made are read from
// the node's own logs.  Then each call in turn fails in each way its kind of
// request can fail, on a fresh node, and the start-up must end with a clear
// code or with every GPU but the failing one as in the clean run; nothing may
// stay open afterwards, and the leak checker at exit sees nothing.
//
// The list of calls is what the clean start-up made, so a call added to the
// start-up is failed here without a change to this file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/fault_plan.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "sim/render/render_node.h"
#include "tests/support/log_capture.h"

namespace {

using qzsim::CallFault;
using qzsim::FaultKind;
using qzsim::le::put16;
using qzsim::le::put32;

// Joins the address under which startUp files a GPU's results with the misc node number that
// miscNodeOf reads out of a call name. The sweep needs both to decide which GPU a fault may
// change.
struct GpuPlace {
    const char *addr;
    unsigned misc;
};
// Misc node n has render node 128 + n.
const GpuPlace kFaultGpus[] = {{"0000:3b:00.0", 0}, {"0000:5e:00.0", 1}, {"0000:86:00.0", 2}};

// The count includes the "." and ".." entries and the descriptor that opendir itself holds. That
// surplus is the same in each call, so only the difference between two results means anything.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Scripts one protocol-1 GPU. The handlers run later, during start-up, so they capture the name by
// value. The seed and name differ between the GPUs, which lets the comparison with the clean run
// notice one GPU's identity turning up under another.
void p1Gpu(qzsim::MiscGpu &g, unsigned node, uint8_t bus, uint8_t seed, const std::string &name) {
    g.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(71, 0, 0);
    g.handle(8, 2, qzsim::description({.node = node, .sbdf = qzmp::makeSbdf(0, bus, 0, 0), .uuidSeed = seed}));
    g.handle(32, 1, [name](qzsim::Bytes &d) {
        const std::string serial = "SN-" + name;
        std::memcpy(d.data(), serial.data(), serial.size());
        return 0u;
    });
    g.handle(52, 1, [](qzsim::Bytes &d) {
        // Six words at byte offsets 0, 4 and so on to 20, holding 20001 to 20006.
        for (uint32_t i = 0; i < 6; ++i) put32(d, 4 * i, 20001 + i);
        return 0u;
    });
    g.handle(71, 0, [name](qzsim::Bytes &d) {
        const std::string text = "QZ Board " + name;
        // The extra byte copies the terminating zero along with the text.
        std::memcpy(d.data(), text.c_str(), text.size() + 1);
        return 0u;
    });
}

// The WB1 efuse words: chip codes placed at their bits.
std::vector<uint32_t> wb1FuseWords() {
    // Bit 2048 is bit 0 of word 0, so the 32 words hold bits 2048 to 3071. A position outside that
    // range would index past the vector.
    std::vector<uint32_t> words(32, 0);
    // Places a value bit by bit, lowest first, so a field may cross a word boundary. Bits are only
    // ever set, so fields must not overlap. Bit 2517 becomes 469 after the subtraction, which is
    // bit 21 of word 14.
    auto put = [&words](uint32_t bit, uint32_t width, uint64_t value) {
        for (uint32_t i = 0; i < width; ++i)
            if (value >> i & 1) words[(bit + i - 2048) / 32] |= 1u << ((bit + i - 2048) % 32);
    };
    put(2517, 11, 0x1B);
    put(2512, 1, 1);
    put(2504, 8, 0x40);
    put(2331, 5, 0x1F);
    put(2326, 5, 0x01);
    put(2314, 12, 0xABC);
    // Starts at bit 224, the bottom of word 7, and is 42 bits wide. Word 7 takes the low 32 bits,
    // 0x3456789A, and the remaining 0x12 goes to the bottom ten bits of word 8, just below the
    // field put at 2314.
    put(2272, 42, 0x123456789AULL);
    return words;
}

// Scripts the protocol-0 GPU. Its answers are keyed by request code or by a pair of mailbox
// numbers, and its node number and bus must agree with the second entry of kFaultGpus.
void p0Gpu(qzsim::P0Driver &p0) {
    p0.listInterfaces({{6, 0}, {8, 0}, {32, 0}});
    p0.answer(qzsim::kP0ConfigCode, {.fill = [](qzsim::Bytes &rec) {
                  put16(rec, 0, QZ_PCI_VENDOR_ID);
                  put16(rec, 2, 0x0201);
              }});
    p0.answer(qzsim::kP0DescCode, {.fill = qzsim::descriptionV0({.node = 1,
                                                                 .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0),
                                                                 .cores = 48,
                                                                 .memoryBytes = 16ull << 30,
                                                                 .mpcCapable = true})});
    p0.answer(qzsim::kP0RomCode, {.fill = [](qzsim::Bytes &rec) {
                  std::memcpy(rec.data(), "SN-WB1", 6);
                  std::memcpy(rec.data() + 64, "Vendor W", 8);
              }});
    const auto fuses = wb1FuseWords();
    p0.smc(8, 35, [fuses](qzsim::Bytes &p) {
        put32(p, 4, 1024);
        // The 32 fuse words fill bytes 12 to 139 of the payload.
        for (size_t i = 0; i < fuses.size(); ++i) put32(p, 12 + 4 * i, fuses[i]);
    });
    p0.smc(11, 21, [](qzsim::Bytes &p) {
        const std::pair<const char *, uint32_t> parts[] = {{"rtos", 40000}, {"vbios", 1}, {"qz-bios", 31415}};
        // Each entry takes 12 bytes: up to 8 for the name, then a 32-bit number. The third entry
        // has its name at byte 24 and its number at byte 32. A name longer than 8 bytes would be
        // partly overwritten by its number.
        for (size_t e = 0; e < 3; ++e) {
            std::memcpy(p.data() + 12 * e, parts[e].first, std::strlen(parts[e].first));
            put32(p, 12 * e + 8, parts[e].second);
        }
    });
    qzsim::Bytes block(616, 0);
    block[178] = 4;
    block[187] = 16;
    put32(block, 228, 6);
    put16(block, 232, 1600);
    p0.boardCapBlock(block);
}

void renderGpu(qzsim::RenderGpu &r) {
    r.offer(0, 2).offer(100002, 3);
    r.cores = {{.type = 0, .threads = 2, .maxInstances = 4, .maxClock = 1100, .utilTenths = 400, .clock = 990},
               {.type = 1, .threads = 1, .maxInstances = 2, .maxClock = 1300, .utilTenths = 250, .clock = 1250}};
}

// A fresh node of the three GPUs, installed, with a fault plan in both kernels.
struct FaultRig {
    // All scripting and both plan assignments come before install, so the node is complete when
    // the library first sees it. The two kernels share one plan object, so a single arm() covers a
    // call to either of them.
    FaultRig() : wb1(qzsim::protocol0(misc->gpu(1))) {
        node.gpu({.addr = kFaultGpus[0].addr, .family = 3, .misc = {0}});
        node.gpu({.addr = kFaultGpus[1].addr, .family = 2, .misc = {1}});
        node.gpu({.addr = kFaultGpus[2].addr, .family = 4, .misc = {2}});
        p1Gpu(misc->gpu(0), 0, 0x3b, 0x10, "W2");
        p0Gpu(wb1);
        p1Gpu(misc->gpu(2), 2, 0x86, 0x40, "J1");
        for (unsigned n : {128u, 129u, 130u}) renderGpu(render->render(n));
        misc->plan = plan;
        render->plan = plan;
        node.install(render);
    }

    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list. The misc kernel must therefore stay above the render kernel, which is built from it,
    // and above wb1, whose initialiser calls into it.
    std::shared_ptr<qzsim::FaultPlan> plan = std::make_shared<qzsim::FaultPlan>();
    std::shared_ptr<qzsim::MiscNodeKernel> misc = std::make_shared<qzsim::MiscNodeKernel>();
    std::shared_ptr<qzsim::RenderNodeKernel> render = std::make_shared<qzsim::RenderNodeKernel>(misc);
    qzsim::P0Driver &wb1;
    // Declared last and so destroyed first, while the rig still holds both kernels.
    qzsim::Node node;
};

// What the C interface shows of one GPU.
struct Seen {
    // The codes start as an error, so a query that never ran cannot pass for a success.
    QzmlReturn uuidCode = QZML_ERROR_UNKNOWN, nameCode = QZML_ERROR_UNKNOWN;
    std::string uuid, name;
    bool operator==(const Seen &) const = default;
};

// Lets a failed comparison print both codes and both texts instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << "{uuid " << s.uuidCode << " '" << s.uuid << "', name " << s.nameCode << " '" << s.name << "'}";
}

// When the initialisation fails, the count stays 0 and the map stays empty. A GPU whose handle
// could not be had is missing from the map, which differs from one that is present with a failing
// query.
struct FaultOutcome {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    unsigned count = 0;
    std::map<std::string, Seen> gpus;  // by PCI address
};

// Runs one whole life of the library: initialise, count, look up each GPU by address, read its
// identity, shut down. The texts are copied into strings, so the outcome outlives the library. A
// failed initialisation returns at once, with no handle to shut down.
FaultOutcome startUp() {
    FaultOutcome out;
    QzmlLibrary *library = nullptr;
    out.code = qzmlLibraryInit(&library);
    if (out.code != QZML_SUCCESS) return out;
    EXPECT_EQ(qzmlLibraryCountDevice(library, &out.count), QZML_SUCCESS);
    for (const auto &g : kFaultGpus) {
        QzmlDevice *device = nullptr;
        if (qzmlLibraryInitDeviceByPciSbdf(library, g.addr, &device) != QZML_SUCCESS) continue;
        Seen s;
        char text[128] = {};
        s.uuidCode = qzmlDeviceGetUUID(device, text, sizeof text);
        s.uuid = text;
        // Clears the UUID, so that a name query which fails without writing leaves an empty text
        // and not the previous answer.
        std::memset(text, 0, sizeof text);
        s.nameCode = qzmlDeviceGetName(device, text, sizeof text);
        s.name = text;
        out.gpus[g.addr] = s;
    }
    EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    return out;
}

// Accepts the unbroken run of codes from success to in-use, and the unknown error, which is tested
// separately. A code added after in-use is rejected until the range here is widened.
bool clearCode(QzmlReturn code) {
    return (code >= QZML_SUCCESS && code <= QZML_ERROR_IN_USE) || code == QZML_ERROR_UNKNOWN;
}

// One call as the clean start-up made it: its name and which of the calls of
// that name it was.
struct FaultCall {
    std::string name;
    // Counted from 0, so the third call of a name has occurrence 2.
    unsigned occurrence = 0;
};

struct Way {
    const char *label;
    CallFault fault;
    bool transient = false;  // retried by the library: the start-up is as clean
};

Way errnoWay(const char *label, int err, unsigned times = 1, bool transient = false) {
    return {label, {.kind = FaultKind::Errno, .err = err, .times = times}, transient};
}
Way kindWay(const char *label, FaultKind kind, uint32_t value = 0, unsigned times = 1, bool transient = false) {
    return {label, {.kind = kind, .value = value, .times = times}, transient};
}

bool has(const std::string &name, const std::string &part) { return name.find(part) != std::string::npos; }

// A protocol-0 request code as call names write it.
std::string codeText(uint32_t code) {
    // "0x", eight digits and the terminating zero need 11 bytes. The padding matters because the
    // text is searched for inside call names: 0x1F is written 0x0000001F.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// The ways a call can fail, by the kind of request it is.
std::vector<Way> waysOf(const std::string &call) {
    // The tests match parts of names, so their order counts. The numbered misc probes must be
    // caught before the bare " probe" of the render node, and the misc " list", told apart by its
    // prefix, before the render node's.
    if (call.rfind("open ", 0) == 0) return {errnoWay("ENOENT", ENOENT), errnoWay("EACCES", EACCES)};
    if (has(call, "probe1") || has(call, "probe0"))
        return {errnoWay("ENOTTY", ENOTTY), errnoWay("EIO", EIO), errnoWay("EFAULT", EFAULT),
                kindWay("returns 1", FaultKind::Positive, 1), kindWay("record untouched", FaultKind::Untouched)};
    if (has(call, " scan"))
        return {errnoWay("EIO", EIO), errnoWay("EINVAL", EINVAL), kindWay("status 1", FaultKind::Status, 1),
                kindWay("status untouched", FaultKind::Untouched),
                kindWay("count beyond the list", FaultKind::Overcount)};
    if (has(call, " list") && call.rfind("qzgpu.", 0) == 0)
        return {errnoWay("EIO", EIO), kindWay("status 5", FaultKind::Status, 5),
                kindWay("status untouched", FaultKind::Untouched), kindWay("no entry filled", FaultKind::Short)};
    if (has(call, " cmd "))
        return {errnoWay("EIO", EIO),
                errnoWay("EFAULT", EFAULT),
                kindWay("status 2", FaultKind::Status, 2),
                kindWay("status 6", FaultKind::Status, 6),
                kindWay("status 200", FaultKind::Status, 200),
                kindWay("status untouched", FaultKind::Untouched)};
    // Two of these look alike but expect different ends. A busy answer given once must be retried
    // until the start-up equals the clean one, while ten in a row may cost the GPU or the
    // start-up.
    if (has(call, " smc "))
        return {errnoWay("EIO", EIO), kindWay("returns 1", FaultKind::Positive, 1),
                kindWay("busy throughout", FaultKind::Positive, 2, 10),
                kindWay("busy once", FaultKind::Positive, 3, 1, true),
                kindWay("payload untouched", FaultKind::Untouched)};
    if (has(call, " req ")) {
        std::vector<Way> ways = {errnoWay("EIO", EIO),
                                 errnoWay("EINVAL", EINVAL),
                                 errnoWay("ENOTTY", ENOTTY),
                                 errnoWay("EFAULT", EFAULT),
                                 kindWay("returns 1", FaultKind::Positive, 1),
                                 kindWay("record untouched", FaultKind::Untouched)};
        if (has(call, codeText(qzsim::kP0ListCode))) {
            ways.push_back(kindWay("page count 21", FaultKind::Overcount));
            ways.push_back(kindWay("empty page", FaultKind::Short));
        }
        return ways;
    }
    // Three interruptions must be absorbed without a trace, so that way is transient. The EAGAIN
    // count is set so high that retrying is not expected to outlast it.
    if (has(call, " probe"))  // render node
        return {errnoWay("ENOTTY", ENOTTY),
                errnoWay("EIO", EIO),
                errnoWay("EINTR three times", EINTR, 3, true),
                errnoWay("EAGAIN throughout", EAGAIN, 100000),
                kindWay("returns 1", FaultKind::Positive, 1),
                kindWay("count beyond the list", FaultKind::Overcount)};
    if (has(call, " list"))  // render node
        return {errnoWay("EIO", EIO), kindWay("page count 21", FaultKind::Overcount),
                kindWay("empty page", FaultKind::Short)};
    if (has(call, " info ") || has(call, " desc ")) {
        std::vector<Way> ways = {errnoWay("EIO", EIO), errnoWay("EFAULT", EFAULT),
                                 kindWay("status 1", FaultKind::Status, 1),
                                 kindWay("record untouched", FaultKind::Untouched)};
        if (has(call, " desc ")) {
            ways.push_back(kindWay("size beyond the buffer", FaultKind::Oversized));
            ways.push_back(kindWay("size short", FaultKind::Short));
        }
        // The space is part of the match, so a name ending in " 4" qualifies and one ending in "
        // 14" does not.
        if (call.size() > 2 && call.compare(call.size() - 2, 2, " 4") == 0)
            ways.push_back(kindWay("255 cores", FaultKind::Overcount));
        return ways;
    }
    // A call of a kind not listed above is still failed once, with EIO.
    return {errnoWay("EIO", EIO)};
}

// The misc node of the GPU a call belongs to.
std::optional<unsigned> miscNodeOf(const std::string &call) {
    // stoul stops at the first character that is no digit, so the rest of the call name does no
    // harm. "renderD129 probe" gives 129, less 128, hence misc node 1. A name with neither prefix
    // belongs to no GPU, and the sweep then excuses none of them.
    for (const std::string prefix : {"open /dev/qzgpu.", "qzgpu."})
        if (call.rfind(prefix, 0) == 0) return static_cast<unsigned>(std::stoul(call.substr(prefix.size())));
    for (const std::string prefix : {"open /dev/dri/renderD", "renderD"})
        if (call.rfind(prefix, 0) == 0) return static_cast<unsigned>(std::stoul(call.substr(prefix.size()))) - 128;
    return std::nullopt;
}

// Adds each logged name with its occurrence among the names before it.
void collect(std::vector<FaultCall> &calls, const std::vector<std::string> &names) {
    // The counter starts afresh with each list. The names a, b, a become a 0, b 0, a 1, the
    // numbering that arm() is later given.
    std::map<std::string, unsigned> seen;
    for (const auto &n : names) calls.push_back({n, seen[n]++});
}

// The sweep is split between kStartUpShards tests, which CTest runs side by side:
// each fails every kStartUpShards-th call of the clean start-up.
constexpr unsigned kStartUpShards = 4;

class StartUpFaults : public ::testing::TestWithParam<unsigned> {
protected:
    qztest::LogCapture log{qzsdk::LOG_OFF};
};

TEST_P(StartUpFaults, EveryCallOfTheStartUpFailsInEachWay) {
    const unsigned shard = GetParam();
    // Taken before the first rig exists, so it is the level to which each later case must return.
    const size_t descriptorsBefore = openDescriptors();

    // The clean start-up and the calls it made.
    FaultOutcome clean;
    std::vector<FaultCall> calls;
    {
        // The rig has its own scope, so it is gone before the sweep builds others. The checks on
        // the clean outcome are fatal, because everything after them is judged against it.
        FaultRig rig;
        clean = startUp();
        ASSERT_EQ(clean.code, QZML_SUCCESS);
        ASSERT_EQ(clean.count, 3u);
        ASSERT_EQ(clean.gpus.size(), 3u);
        for (const auto &[addr, seen] : clean.gpus) {
            EXPECT_EQ(seen.uuidCode, QZML_SUCCESS) << addr;
            EXPECT_EQ(seen.uuid.size(), 36u) << addr;
        }
        const auto miscLog = rig.misc->requests();
        const auto renderLog = rig.render->requests();
        // A request missing from the log would shift the occurrence numbers and leave a call that
        // is never failed.
        ASSERT_EQ(miscLog.size(), rig.misc->requestCount()) << "the misc log dropped requests";
        std::vector<std::string> names;
        for (const auto &r : miscLog) names.push_back(qzsim::callName(r));
        collect(calls, names);
        names.clear();
        for (const auto &r : renderLog) names.push_back(qzsim::callName(r));
        collect(calls, names);
        names.clear();
        for (const auto &o : rig.misc->opens()) names.push_back("open " + o.first);
        for (const auto &o : rig.render->opens()) names.push_back("open " + o.first);
        collect(calls, names);
        EXPECT_EQ(rig.misc->openCount(), 0u);
        EXPECT_EQ(rig.render->openCount(), 0u);
    }
    // Every kind of request of the node is among them.
    std::set<std::string> kinds;
    // The set keeps one entry for each pattern, however many calls match it. All eleven patterns
    // must turn up, or a kind of call has silently dropped out of the sweep.
    for (const auto &c : calls) {
        for (const char *k : {"open /dev/qzgpu", "open /dev/dri", "probe1", "probe0", " scan", " cmd ", " smc ",
                              " req ", "renderD128 probe", "renderD128 list", " desc "})
            if (has(c.name, k)) kinds.insert(k);
    }
    EXPECT_EQ(kinds.size(), 11u) << "the start-up no longer makes every kind of call";

    size_t cases = 0;
    // With four shards, shard 1 takes calls 1, 5, 9 and so on, and together the shards cover each
    // call exactly once. That holds only if each shard sees the same list in the same order.
    for (size_t i = shard; i < calls.size(); i += kStartUpShards) {
        const FaultCall &call = calls[i];
        for (const Way &way : waysOf(call.name)) {
            const std::string name = call.name + " #" + std::to_string(call.occurrence) + ": " + way.label;
            SCOPED_TRACE(name);
            ++cases;
            FaultOutcome got;
            {
                FaultRig rig;
                rig.plan->arm(call.name, call.occurrence, way.fault);
                got = startUp();
                // Without this check, a fault that never fired would leave a clean start-up, and
                // the case would pass while proving nothing.
                EXPECT_GT(rig.plan->applied(), 0u) << name << ": the fault did not reach the call";
                EXPECT_EQ(rig.misc->openCount(), 0u) << name << ": a misc node left open";
                EXPECT_EQ(rig.render->openCount(), 0u) << name << ": a render node left open";
                const auto &buffers = rig.wb1.buffers();
                EXPECT_TRUE(
                    std::none_of(buffers.begin(), buffers.end(), [](const qzsim::P0Buffer &b) { return b.mapped; }))
                    << name << ": shared memory left mapped";
                // A buffer whose free request itself failed stays the driver's.
                if (!has(call.name, codeText(qzsim::kP0FreeCode))) {
                    EXPECT_TRUE(rig.wb1.allReleased()) << name << ": shared memory of the driver left held";
                }
            }
            // Checked after the rig's scope has closed, so nothing the rig held is counted.
            EXPECT_EQ(openDescriptors(), descriptorsBefore) << name << ": a descriptor left open";
            EXPECT_TRUE(clearCode(got.code)) << name << ": code " << got.code;
            if (way.transient) {
                EXPECT_EQ(got.code, QZML_SUCCESS) << name;
                EXPECT_EQ(got.gpus, clean.gpus) << name;
                continue;
            }
            // Failing as a whole with a clear code is an accepted end, and there are no GPUs to
            // compare.
            if (got.code != QZML_SUCCESS) continue;
            const auto own = miscNodeOf(call.name);
            EXPECT_LE(got.count, 3u) << name;
            for (const auto &g : kFaultGpus) {
                // If the call belongs to no GPU, this is false for all three, and each must match
                // the clean run.
                const bool faulted = own && *own == g.misc;
                const auto it = got.gpus.find(g.addr);
                if (faulted) {
                    // Left out, or present with a well-formed identity.
                    if (it != got.gpus.end() && it->second.uuidCode == QZML_SUCCESS) {
                        EXPECT_EQ(it->second.uuid.size(), 36u) << name << ": " << it->second;
                    }
                    continue;
                }
                // Fatal because the next line reads through the iterator. It ends the whole test,
                // so the remaining cases of this shard do not run.
                ASSERT_NE(it, got.gpus.end()) << name << ": " << g.addr << " went missing";
                EXPECT_EQ(it->second, clean.gpus.at(g.addr)) << name << ": " << g.addr << " harmed";
            }
        }
    }
    EXPECT_GT(cases, 0u);
    std::printf("[ faults   ] %zu calls, %zu start-ups with one fault in this shard\n", calls.size(), cases);
}

// The end of the range is excluded, giving shards 0 to 3. It uses the same constant as the step of
// the sweep, since a smaller range would leave calls untested.
INSTANTIATE_TEST_SUITE_P(Shard, StartUpFaults, ::testing::Range(0u, kStartUpShards));

}  // namespace
