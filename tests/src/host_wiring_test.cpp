// The performance-monitor engine's paths, pauses and clock come from the library's host
// seam: whatever view is installed, the engine's hooks follow it, at each call; a run of
// the engine's work takes the kernel I/O once and hands it down.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/engine_pauses.h"
#include "src/injection_points.h"

namespace {

using qzmp::linux_::FsUse;
using qzmp::linux_::detail::currentHost;
using qzmp::linux_::detail::installHost;

// Puts each use of a path under a root named after the use and the view.
class NamingView final : public qzmp::linux_::FsView {
public:
    explicit NamingView(std::string name) : name_(std::move(name)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        const char *kind = use == FsUse::List ? "list" : use == FsUse::Device ? "device" : "other";
        return "/" + name_ + "-" + kind + logical;
    }

private:
    std::string name_;
};

// Answers each sleep from a script (then 0) and notes every request.
class ScriptedSleeps final : public qzmp::linux_::KernelIo {
public:
    struct Answer {
        int rc;
        int err;
        timespec rem;
    };
    int nanosleep(const timespec *req, timespec *rem) override {
        asked.push_back(*req);
        if (script.empty()) return 0;
        const Answer a = script.front();
        script.pop_front();
        if (rem != nullptr) *rem = a.rem;
        errno = a.err;
        return a.rc;
    }
    uint64_t nowMs() override { return now; }

    uint64_t now = 1234567;
    std::deque<Answer> script;
    std::vector<timespec> asked;
};

class EngineHost : public ::testing::Test {
protected:
    void SetUp() override { previous_ = currentHost(); }
    void TearDown() override { installHost(previous_); }

private:
    qzmp::linux_::detail::HostParts previous_;
};

TEST_F(EngineHost, PathsAreMappedByTheInstalledViewForTheirUse) {
    installHost({std::make_shared<NamingView>("a"), nullptr, nullptr});
    struct Case {
        const char *logical;
        pfm::host::PathUse use;
        const char *host;
    } cases[] = {
        {"/dev/dri", pfm::host::PathUse::List, "/a-list/dev/dri"},
        {"/dev/dri/renderD128", pfm::host::PathUse::Device, "/a-device/dev/dri/renderD128"},
    };
    for (const Case &c : cases) EXPECT_EQ(pfm::host::mapPath(c.logical, c.use), c.host) << c.logical;
}

TEST_F(EngineHost, AReplacedViewIsFollowedAtTheNextCall) {
    installHost({std::make_shared<NamingView>("a"), nullptr, nullptr});
    EXPECT_EQ(pfm::host::mapPath("/dev/dri", pfm::host::PathUse::List), "/a-list/dev/dri");
    installHost({std::make_shared<NamingView>("b"), nullptr, nullptr});
    EXPECT_EQ(pfm::host::mapPath("/dev/dri", pfm::host::PathUse::List), "/b-list/dev/dri");
    // The production view again: logical paths are the host's.
    installHost({});
    EXPECT_EQ(pfm::host::mapPath("/dev/dri", pfm::host::PathUse::List), "/dev/dri");
}

std::vector<std::pair<long, long>> askedOf(const ScriptedSleeps &io) {
    std::vector<std::pair<long, long>> asked;
    for (const timespec &t : io.asked) asked.emplace_back(t.tv_sec, t.tv_nsec);
    return asked;
}

TEST_F(EngineHost, PausesGoToTheKernelIoAndAnInterruptedOneGoesOnWithWhatRemained) {
    struct Case {
        const char *name;
        std::vector<ScriptedSleeps::Answer> script;
        std::vector<std::pair<long, long>> asked;  // seconds, nanoseconds
    } cases[] = {
        {"whole", {}, {{1, 500000123}}},
        {"interrupted twice", {{-1, EINTR, {0, 900}}, {-1, EINTR, {0, 250}}}, {{1, 500000123}, {0, 900}, {0, 250}}},
        // Any other failure ends the pause: there is nothing left to wait for.
        {"refused", {{-1, EINVAL, {0, 0}}}, {{1, 500000123}}},
    };
    // The hooks' pause, and a run's.
    for (bool run : {false, true}) {
        for (const Case &c : cases) {
            auto io = std::make_shared<ScriptedSleeps>();
            io->script.assign(c.script.begin(), c.script.end());
            installHost({nullptr, io, nullptr});
            if (run) {
                qzml::EnginePauses().pause(1500000123);
            } else {
                pfm::host::sleepNs(1500000123);
            }
            EXPECT_EQ(askedOf(*io), c.asked) << c.name << " " << run;
        }
    }
}

TEST_F(EngineHost, ARunsPausesAndClockAreTheKernelIosInstalledWhenItBegan) {
    auto first = std::make_shared<ScriptedSleeps>(), second = std::make_shared<ScriptedSleeps>();
    first->now = 100;
    second->now = 200;
    const std::weak_ptr<ScriptedSleeps> watch = first;
    ScriptedSleeps &held = *first;
    installHost({nullptr, first, nullptr});
    {
        const qzml::EnginePauses pauses;
        installHost({nullptr, second, nullptr});
        first.reset();
        EXPECT_FALSE(watch.expired());  // the run holds it
        pauses.pause(100000);
        held.script.push_back({-1, EINTR, {0, 40}});  // interrupted: goes on with the same one
        pauses.pause(2000000123);
        EXPECT_EQ(pauses.nowMs(), 100u);
        // The hooks follow the view of the moment.
        pfm::host::sleepNs(5);
        EXPECT_EQ(pfm::host::nowMs(), 200u);
        EXPECT_EQ(askedOf(held), (std::vector<std::pair<long, long>>{{0, 100000}, {2, 123}, {0, 40}}));
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(askedOf(*second), (std::vector<std::pair<long, long>>{{0, 5}}));
}

TEST_F(EngineHost, TheClockIsTheKernelIos) {
    installHost({nullptr, std::make_shared<ScriptedSleeps>(), nullptr});
    EXPECT_EQ(pfm::host::nowMs(), 1234567u);
}

}  // namespace
