// The model manager's one core model per device and the reset sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/cml/common/access_released.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

TEST(ModelManager, OneCoreModelPerIdentity) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto a = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto b = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto c = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1));
    ASSERT_EQ(a.state, QZMP_OK);
    EXPECT_EQ(a.value, b.value);
    EXPECT_NE(a.value, c.value);
    EXPECT_EQ(script->inits.size(), 2u);
}

TEST(ModelManager, FailedCoreModelKeepsAnsweringItsFailure) {
    auto script = std::make_shared<Script>();
    script->initState = QZMP_DRIVER_TOO_OLD;
    auto manager = fakeManager(script);
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto first = manager->getCoreModel(cuid);
    const auto later = manager->getCoreModel(cuid);
    EXPECT_EQ(first.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(later.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(first.value, later.value);
    EXPECT_EQ(script->inits.size(), 1u);
}

TEST(ModelManager, ResetSequenceClosesAndReopensEveryOtherDevice) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto x = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto peer = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    // Same GPU, other identity: released too.
    auto instance = x;
    instance.type = DEV_TYPE_MPCI;
    instance.intId = 9;
    const auto mx = manager->getCoreModel(x).value;
    const auto mp = manager->getCoreModel(peer).value;
    const auto mi = manager->getCoreModel(instance).value;
    ASSERT_EQ(script->live, 3u);

    auto released = manager->releaseOthers(x);
    EXPECT_EQ(script->live, 1u);
    EXPECT_THROW(mp->queryFanCount(), AccessReleased);
    EXPECT_THROW(mi->queryFanCount(), AccessReleased);
    EXPECT_EQ(mx->queryFanCount().state, QZMP_NOT_SUPPORTED);

    manager->reinitOtherModelFile(std::move(released));
    EXPECT_EQ(script->live, 3u);
    EXPECT_EQ(mp->queryFanCount().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("reinit device  1 "), 1u);
    EXPECT_EQ(log.count("reinit device  9 "), 1u);
    EXPECT_EQ(log.count("reinit device  0 "), 0u);
}

TEST(ModelManager, ReleaseOthersOfAnUnknownIdentityReleasesAll) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto none = manager->releaseOthers(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));  // empty map
    manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1));
    const auto all = manager->releaseOthers(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 7));
    EXPECT_EQ(script->live, 0u);
}

// Changes of two devices overlap: a device that both released stays closed
// until the last of them has ended, in either order, and only an actual
// re-opening logs its line.  An end that keeps the release opens nothing, and
// a model made after a release holds nothing.
class OverlappingReleases : public ::testing::Test {
protected:
    std::shared_ptr<CoreModel> model(const DevCuid &cuid) { return manager->getCoreModel(cuid).value; }
    static bool open(const std::shared_ptr<CoreModel> &m) {
        try {
            return m->queryFanCount().state == QZMP_NOT_SUPPORTED;
        } catch (const AccessReleased &) {
            return false;
        }
    }

    LogCapture log;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ModelManager> manager = fakeManager(script);
    const DevCuid a = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const DevCuid b = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    const DevCuid c = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 2, 0x86);
    const std::shared_ptr<CoreModel> ma = model(a), mb = model(b), mc = model(c);
};

TEST_F(OverlappingReleases, ADeviceOpensWhenTheLastChangeHoldingItEnds) {
    auto byA = manager->releaseOthers(a);
    auto byB = manager->releaseOthers(b);
    EXPECT_EQ(script->live, 0u);
    // A keeps holding b and c; b's own change ended.
    manager->reinitOtherModelFile(std::move(byB));
    EXPECT_TRUE(open(ma));
    EXPECT_FALSE(open(mb));
    EXPECT_FALSE(open(mc));
    EXPECT_EQ(log.count("reinit device "), 1u);
    EXPECT_EQ(log.count("reinit device  0 "), 1u);

    manager->reinitOtherModelFile(std::move(byA));
    EXPECT_TRUE(open(ma) && open(mb) && open(mc));
    EXPECT_EQ(script->live, 3u);
    EXPECT_EQ(log.count("reinit device "), 3u);
    EXPECT_EQ(log.count("reinit device  0 "), 1u);
}

TEST_F(OverlappingReleases, AKeptReleaseOpensNothingTillAnotherChangeEnds) {
    auto byA = manager->releaseOthers(a);
    manager->keepReleased(manager->releaseOthers(b));
    EXPECT_EQ(script->live, 0u);
    // a's last hold was kept; A does not hold its own device.
    manager->reinitOtherModelFile(std::move(byA));
    EXPECT_FALSE(open(ma));
    EXPECT_TRUE(open(mb) && open(mc));
    EXPECT_EQ(log.count("reinit device  0 "), 0u);

    manager->reinitOtherModelFile(manager->releaseOthers(c));
    EXPECT_TRUE(open(ma) && open(mb) && open(mc));
    EXPECT_EQ(log.count("reinit device  0 "), 1u);
}

TEST_F(OverlappingReleases, AModelMadeAfterAReleaseHoldsNothing) {
    {
        const auto byA = manager->releaseOthers(a);
        const auto md = model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 3, 0xaf));
        EXPECT_TRUE(open(md));
        // Dropped un-ended: ended as a re-opening one.
    }
    EXPECT_TRUE(open(mb) && open(mc));
    EXPECT_EQ(log.count("reinit device "), 2u);
    EXPECT_EQ(log.count("reinit device  3 "), 0u);
}

// A command in flight keeps the access point it started on while another
// thread's reset sequence drops it.
TEST(ModelManager, CommandHoldsItsAccessPointAcrossAReset) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto x = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto peer = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    const auto model = manager->getCoreModel(peer).value;
    script->answer<QueryFanCountCmd>(Sv<uint32_t>::ok(2), "QueryFanCountCmd");
    ModelManager::OthersReleased released;
    script->duringCommand = [&] { released = manager->releaseOthers(x); };
    const auto count = model->queryFanCount();
    EXPECT_EQ(count.state, QZMP_OK);
    EXPECT_EQ(count.value, 2u);
    // Released once the command returned.
    EXPECT_EQ(script->live, 0u);
    EXPECT_THROW(model->queryFanCount(), AccessReleased);
}

// One thread tells another that something happened.  A wait gives up after
// a minute, which a call that answers never comes near: it turns a call that
// waits for another thread's call into a failure in place of a hang.
class Signal {
public:
    void give() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            given_ = true;
        }
        changed_.notify_all();
    }
    // True once given; false when the minute passed first.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_ = false;
};

// A command that meets a re-opening which threw opens the device again
// itself, out of every lock.  The command's re-opening is held inside its new
// access point's making while another thread acts on the same device; that
// thread waits for nothing of it, and the re-opening goes on once it is done.
class ReopenByACommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ports = fakePorts(script);
        manager = std::make_shared<ModelManager>(std::make_unique<FakeEnumerator>(Sv<DevCuidSet>::ok({})),
                                                 std::make_shared<FakeEnvironment>(),
                                                 [this, ports](const DevCuid &c) -> std::shared_ptr<AccessPort> {
                                                     if (throwNext.exchange(false)) throw std::bad_alloc();
                                                     if (holdNext.exchange(false)) {
                                                         held.give();
                                                         doneWhileHeld.store(otherDone.wait());
                                                     }
                                                     return ports(c);
                                                 });
        model = manager->getCoreModel(peer).value;
        script->answer<QueryFanCountCmd>(Sv<uint32_t>::ok(2), "QueryFanCountCmd");
        // The re-opening after a reset throws: the next command re-opens.
        throwNext.store(true);
        EXPECT_THROW(manager->reinitOtherModelFile(manager->releaseOthers(x)), std::bad_alloc);
    }

    // The command that re-opens, with `other` run on a third thread while the
    // re-opening is held; the command's own answer.
    Sv<uint32_t> reopenWhile(const std::function<void()> &other) {
        holdNext.store(true);
        Sv<uint32_t> answer(QZMP_FAILURE, 0);
        std::thread command([&] { answer = model->queryFanCount(); });
        EXPECT_TRUE(held.wait()) << "the command did not re-open";
        std::thread second([&] {
            other();
            otherDone.give();
        });
        command.join();
        second.join();
        EXPECT_TRUE(doneWhileHeld.load()) << "the other call waited for the command's re-opening";
        return answer;
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::atomic<bool> throwNext{false}, holdNext{false}, doneWhileHeld{false};
    Signal held, otherDone;
    std::shared_ptr<ModelManager> manager;
    const DevCuid x = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const DevCuid peer = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    std::shared_ptr<CoreModel> model;
};

// A second command meanwhile opens the device itself and answers from it:
// the device was never released, so it never answers 2, and one access point
// stays.
TEST_F(ReopenByACommand, ASecondCommandAnswersFromTheReopenedDevice) {
    bool released = false;
    Sv<uint32_t> second(QZMP_FAILURE, 0);
    const auto first = reopenWhile([&] {
        try {
            second = model->queryFanCount();
        } catch (const AccessReleased &) {
            released = true;
        }
    });
    EXPECT_EQ(first.value, 2u);
    EXPECT_FALSE(released);
    EXPECT_EQ(second.state, QZMP_OK);
    EXPECT_EQ(second.value, 2u);
    EXPECT_EQ(script->live, 1u);
}

// Another device's reset meanwhile releases the device after the re-opening:
// the command answers from the access it opened, and the device stays
// released until that reset opens it again.
TEST_F(ReopenByACommand, AReleaseMeanwhileClosesTheReopenedDevice) {
    ModelManager::OthersReleased released;
    const auto first = reopenWhile([&] { released = manager->releaseOthers(x); });
    EXPECT_EQ(first.value, 2u);
    EXPECT_EQ(script->live, 0u);
    EXPECT_THROW(model->queryFanCount(), AccessReleased);
    manager->reinitOtherModelFile(std::move(released));
    EXPECT_EQ(model->queryFanCount().value, 2u);
}

}  // namespace
}  // namespace modeltest
