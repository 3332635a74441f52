// The core model's dispatch: one guard over every command, then the access
// point's answer unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cml/common/access_released.h"
#include "platform/cml/common/mkis/mkis_commands.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

struct CommandCase {
    const char *operation;
    const char *command;
    std::function<QzmpReturn(const CoreModel &)> run;
};

// Every operation of the command table, called with its default parameter.
const std::vector<CommandCase> &everyCommand() {
    static const std::vector<CommandCase> cases = {
#define MKIS_COMMAND(OP, CMD, ...) {#OP, #CMD, [](const CoreModel &m) { return m.OP(CMD::Param{}).state; }},
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND
    };
    return cases;
}

// The access closed by a change of another device, and opened again when
// that change ends.
void reopen(CoreModel &model) {
    model.hold();
    const auto since = model.endHold(true);
    ASSERT_TRUE(since.has_value());
    model.reopenFrom(*since);
}

// Ports for a model whose every opening sees the device at the bus `*bus`
// (as a device found again at another address would be).
AccessPortFactory portsAtBus(const std::shared_ptr<Script> &script, const uint32_t *bus) {
    return [ports = fakePorts(script), bus](const DevCuid &cuid) {
        DevCuid moved = cuid;
        moved.sbdf = makeSbdf(0, *bus, 0, 0);
        return ports(moved);
    };
}

TEST(CoreModelTable, CoversTheCatalogueInItsOrder) {
    ASSERT_EQ(everyCommand().size(), 96u);
    for (size_t i = 0; i < kCommandCount; ++i) {
        EXPECT_STREQ(everyCommand()[i].operation, kCommandCatalogue[i].operation);
        EXPECT_STREQ(everyCommand()[i].command, kCommandCatalogue[i].command);
    }
}

TEST(CoreModelDispatch, EveryCommandAnswers5WithoutReachingTheDeviceWhileUndescribed) {
    auto script = std::make_shared<Script>();
    script->initState = QZMP_FAILURE;
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    EXPECT_EQ(model.init().state, QZMP_FAILURE);
    for (const auto &c : everyCommand()) EXPECT_EQ(c.run(model), QZMP_NOT_INITIALIZED) << c.operation;
    EXPECT_TRUE(script->calls.empty());

    // Composite records keep every field unfilled.
    const auto status = model.queryGpuStatus();
    EXPECT_EQ(status.state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(status.value.gpuUtil.state, QZMP_NOT_SUPPORTED);
    const auto desc = model.queryDevDesc();
    EXPECT_EQ(desc.value.mpcCapable.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(desc.value.gpuPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(desc.value.sbdf.empty());
}

TEST(CoreModelDispatch, DescribedDevicePassesEveryCommandOnUnchanged) {
    auto script = std::make_shared<Script>();
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    for (const auto &c : everyCommand()) {
        const QzmpReturn expected = std::string(c.command) == "QueryDevDescCmd" ? QZMP_OK : QZMP_NOT_SUPPORTED;
        EXPECT_EQ(c.run(model), expected) << c.operation;
    }
    ASSERT_EQ(script->calls.size(), 96u);
    for (size_t i = 0; i < kCommandCount; ++i)
        EXPECT_EQ(script->calls[i], std::string("0:") + kCommandCatalogue[i].command);

    script->answer<QueryClockCmd>(Sv<uint64_t>(QZMP_DRIVER_TOO_OLD, 17), "QueryClockCmd");
    const auto clock = model.queryClock(QueryClockParam{2});
    EXPECT_EQ(clock.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(clock.value, 17u);
}

TEST(CoreModelDispatch, AHoldClosesTheDeviceAndItsEndOpensANewAccessPoint) {
    auto script = std::make_shared<Script>();
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 4);
    CoreModel model(cuid, fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    const auto before = model.getDevDesc();
    EXPECT_EQ(before->sbdf, "0000:3b:00.0");

    model.hold();
    EXPECT_EQ(script->live, 0u);
    // Released: the command ends without an answer and reaches nothing.
    EXPECT_THROW(model.queryFanCount(), AccessReleased);
    EXPECT_TRUE(script->calls.empty());
    // A description handed out before stays readable.
    EXPECT_EQ(before->sbdf, "0000:3b:00.0");

    model.reopenFrom(*model.endHold(true));
    EXPECT_EQ(script->live, 1u);
    EXPECT_EQ(script->inits.size(), 2u);
    EXPECT_EQ(model.getCuid(), cuid);
    EXPECT_EQ(model.queryFanCount().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(script->calls.size(), 1u);
}

// Models made with one shared factory (as a model manager makes them) each
// open and re-open their own access point through it, and keep it while they
// live.
TEST(CoreModelDispatch, ModelsOfOneSharedFactoryOpenAndReopenThroughIt) {
    auto script = std::make_shared<Script>();
    std::vector<uint64_t> asked;
    const auto ports = fakePorts(script);
    auto shared = std::make_shared<const AccessPortFactory>([&asked, ports](const DevCuid &cuid) {
        asked.push_back(cuid.intId);
        return ports(cuid);
    });
    const auto a = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 4);
    const auto b = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 5);
    auto first = std::make_unique<CoreModel>(a, shared, nullptr);
    CoreModel second(b, shared, nullptr);
    const std::weak_ptr<const AccessPortFactory> held = shared;
    shared.reset();
    ASSERT_EQ(first->init().state, QZMP_OK);
    ASSERT_EQ(second.init().state, QZMP_OK);
    EXPECT_EQ(script->live, 2u);

    reopen(*first);
    EXPECT_EQ(asked, (std::vector<uint64_t>{4, 5, 4}));
    EXPECT_EQ(first->queryFanCount().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(script->callsOf(4).size(), 1u);
    EXPECT_TRUE(script->callsOf(5).empty());

    first.reset();
    EXPECT_FALSE(held.expired());
    reopen(second);
    EXPECT_EQ(asked.back(), 5u);
    EXPECT_EQ(script->live, 1u);
}

// A re-opening that runs out of memory half way is tried again by the next
// command; a release in between keeps the access closed until it is opened
// again.
TEST(CoreModelDispatch, ReopenThatThrowsIsTriedAgainByTheNextCommand) {
    auto script = std::make_shared<Script>();
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 4);
    bool throwOnce = false;
    const auto ports = fakePorts(script);
    CoreModel model(cuid, [&](const DevCuid &c) {
        if (std::exchange(throwOnce, false)) throw std::bad_alloc();
        return ports(c);
    });
    ASSERT_EQ(model.init().state, QZMP_OK);

    throwOnce = true;
    EXPECT_THROW(reopen(model), std::bad_alloc);
    EXPECT_EQ(model.queryFanCount().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(script->inits.size(), 2u);

    throwOnce = true;
    EXPECT_THROW(reopen(model), std::bad_alloc);
    model.hold();
    EXPECT_THROW(model.queryFanCount(), AccessReleased);
    EXPECT_EQ(script->inits.size(), 2u);
    model.reopenFrom(*model.endHold(true));
    EXPECT_EQ(model.queryFanCount().state, QZMP_NOT_SUPPORTED);
}

TEST(CoreModelDispatch, ReopenThatFailsLeavesTheDeviceAnswering5) {
    auto script = std::make_shared<Script>();
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1);
    CoreModel model(cuid, fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    script->initState = QZMP_FAILURE;
    reopen(model);
    EXPECT_EQ(model.initState(), QZMP_FAILURE);
    EXPECT_EQ(model.queryGpuSpec().state, QZMP_NOT_INITIALIZED);
    EXPECT_TRUE(script->calls.empty());
}

// Each re-opening reads a new description; a copy lives only while someone holds
// it, so a device reset again and again keeps at most the current copy and
// the ones its callers still hold.  Before its first read a model answers the
// one empty description that every model not yet described shares, and lets
// it go once it has its own.
TEST(CoreModelDescription, OldCopiesAreFreedAndAHeldOneSurvivesReopenings) {
    auto script = std::make_shared<Script>();
    uint32_t bus = 0x3b;
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 4, 0x3b), portsAtBus(script, &bus));
    const std::shared_ptr<const DevDesc> undescribed = model.getDevDesc();
    EXPECT_TRUE(undescribed->sbdf.empty());
    const CoreModel other(cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 5, 0x3c), fakePorts(std::make_shared<Script>()));
    EXPECT_EQ(other.getDevDesc(), undescribed);
    const long sharers = undescribed.use_count();
    ASSERT_EQ(model.init().state, QZMP_OK);
    EXPECT_EQ(undescribed.use_count(), sharers - 1);
    const auto held = model.getDevDesc();
    ASSERT_EQ(held->sbdf, "0000:3b:00.0");

    // The bus differs from one opening to the next, so every copy has its
    // own text.
    std::vector<std::weak_ptr<const DevDesc>> copies;
    for (uint32_t i = 0; i < 200; ++i) {
        bus = 0x40 + i % 0x40;
        reopen(model);
        copies.push_back(model.getDevDesc());
    }
    size_t live = 0;
    for (const auto &c : copies) live += !c.expired();
    EXPECT_EQ(live, 1u);
    EXPECT_FALSE(copies.back().expired());
    EXPECT_EQ(model.getDevDesc()->sbdf, "0000:47:00.0");
    EXPECT_EQ(held->sbdf, "0000:3b:00.0");
    EXPECT_EQ(held.use_count(), 1);

    // A failed re-opening keeps the last description that was read.
    script->initState = QZMP_FAILURE;
    bus = 0x3c;
    reopen(model);
    EXPECT_EQ(model.getDevDesc()->sbdf, "0000:47:00.0");
}

// The description asked for without a copy answers as the command does: the
// port's own answer, the default one with state 5 before the device is
// described, and nothing reaches the port then.
TEST(CoreModelDescription, TheSharedAnswerIsTheCommandsAnswer) {
    Sv<DevDesc> scripted(QZMP_FAILURE, DevDesc{});
    scripted.value.sbdf = "scripted";
    const struct {
        const char *what;
        QzmpReturn initState;
        bool scriptAnswer;
        QzmpReturn state;
        const char *sbdf;
        size_t calls;
    } cases[] = {
        {"undescribed", QZMP_FAILURE, false, QZMP_NOT_INITIALIZED, "", 0},
        {"described", QZMP_OK, false, QZMP_OK, "0000:3b:00.0", 1},
        {"scripted answer", QZMP_OK, true, QZMP_FAILURE, "scripted", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<Script>();
        script->initState = c.initState;
        if (c.scriptAnswer) script->answer<QueryDevDescCmd>(scripted, "QueryDevDescCmd");
        CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0, 0x3b), fakePorts(script));
        (void)model.init();
        const auto shared = model.queryDevDescShared();
        const auto copied = model.queryDevDesc();
        EXPECT_EQ(shared.state, c.state);
        EXPECT_EQ(copied.state, c.state);
        ASSERT_NE(shared.value, nullptr);
        EXPECT_EQ(shared.value->sbdf, c.sbdf);
        EXPECT_EQ(copied.value.sbdf, c.sbdf);
        EXPECT_EQ(script->calls.size(), 2 * c.calls);
    }
}

// A caller reading the description while another thread opens the device
// again reads a whole copy, never a freed one.
TEST(CoreModelDescription, ReadingWhileAnotherThreadReopens) {
    auto script = std::make_shared<Script>();
    std::atomic<uint32_t> bus{0x10};
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 2, 0x10), [ports = fakePorts(script), &bus](const DevCuid &c) {
        DevCuid moved = c;
        moved.sbdf = makeSbdf(0, bus.load(), 0, 0);
        return ports(moved);
    });
    ASSERT_EQ(model.init().state, QZMP_OK);
    std::atomic<bool> done{false};
    std::atomic<size_t> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto desc = model.getDevDesc();
            const std::string sbdf = desc->sbdf;
            if (sbdf != "0000:10:00.0" && sbdf != "0000:11:00.0") bad.fetch_add(1);
        }
    });
    for (uint32_t i = 0; i < 300; ++i) {
        bus.store(0x10 + i % 2);
        reopen(model);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
}

}  // namespace
}  // namespace modeltest
