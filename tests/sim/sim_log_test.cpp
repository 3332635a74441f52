// The simulated node keeps only the newest entries of what reached it, so that
// long runs stay bounded: the misc and render nodes' requests and opens, the
// protocol-0 driver's requests, mailbox commands and released buffers, and the
// program starts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/fake_runner.h"
#include "sim/misc/misc_node.h"
#include "sim/p0/p0_node.h"
#include "sim/render/render_node.h"

namespace {

using qzsim::BoundedLog;
using qzsim::Bytes;

// Taken from the log itself, so the expected values below follow a change of the default.
constexpr size_t kCapacity = BoundedLog<int>::kDefaultCapacity;
// Enough entries to wrap every log more than once.
constexpr uint32_t kMany = 2 * kCapacity + 123;

// Reads back the loop counter that a test wrote into a request, which tells the entries that
// stayed from those dropped.
uint32_t markOf(const Bytes &bytes, size_t off) { return qzsim::le::get32(bytes, off); }

// Ten pushes into four places: 0 to 5 fall out and 6 to 9 stay, while the total still says 10.
TEST(BoundedLog, DropsTheOldestEntryWhenFullAndCountsEveryOne) {
    BoundedLog<int> log(4);
    for (int i = 0; i < 10; ++i) log.push(i);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.total(), 10u);
    EXPECT_EQ(log.toVector(), (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(log.front(), 6);
    EXPECT_EQ(log.back(), 9);

    // Clearing also resets the total, and the log must take entries again after it had wrapped.
    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(log.total(), 0u);
    log.push(42);
    EXPECT_EQ(log.toVector(), std::vector<int>{42});
}

TEST(MiscNodeLog, KeepsTheNewestRequestsAndOpens) {
    qzsim::MiscNodeKernel kernel;
    kernel.gpu(0);
    const int fd = kernel.open("/dev/qzgpu.0", O_RDWR);
    ASSERT_GE(fd, 0);
    for (uint32_t i = 0; i < kMany; ++i) {
        Bytes probe(12, 0);
        qzsim::le::put32(probe, 8, i);  // the probe answers in bytes 0-7 only
        ASSERT_EQ(kernel.ioctl(fd, qzsim::kProbeV1Code, probe.data()), 0);
        // This open fails, as the path is no GPU node, but it is logged all the same and leaves no
        // descriptor behind.
        kernel.open("/dev/elsewhere." + std::to_string(i), O_RDONLY);
    }
    const auto requests = kernel.requests();
    ASSERT_EQ(requests.size(), kCapacity);
    EXPECT_EQ(kernel.requestCount(), kMany);
    // The marks run from 0 to kMany - 1 and the last kCapacity of them stay. With a capacity of 4,
    // kMany would be 131 and the marks kept 127 to 130.
    EXPECT_EQ(markOf(requests.front().sent, 8), kMany - kCapacity);
    EXPECT_EQ(markOf(requests.back().sent, 8), kMany - 1);

    const auto opens = kernel.opens();
    ASSERT_EQ(opens.size(), kCapacity);
    EXPECT_EQ(opens.back().first, "/dev/elsewhere." + std::to_string(kMany - 1));
    EXPECT_EQ(kernel.openCount(), 1u);  // the one descriptor still open

    // Only the log is emptied: the descriptor outlives it and still closes with 0.
    kernel.clearLog();
    EXPECT_TRUE(kernel.requests().empty());
    EXPECT_EQ(kernel.requestCount(), 0u);
    EXPECT_EQ(kernel.close(fd), 0);
}

TEST(RenderNodeLog, KeepsTheNewestRequestsAndOpens) {
    qzsim::RenderNodeKernel kernel;
    kernel.render(128);
    const int fd = kernel.open("/dev/dri/renderD128", O_RDWR);
    ASSERT_GE(fd, 0);
    for (uint32_t i = 0; i < kMany; ++i) {
        Bytes record(160, 0);
        qzsim::le::put32(record, 0, 0x70000000u + i);  // an information type the node does not know
        // The result is not checked, since the request has to be logged whatever the answer is.
        kernel.ioctl(fd, qzsim::kRenderInfoCode, record.data());
        kernel.open("/dev/dri/renderD" + std::to_string(1000 + i % 1000), O_RDWR);
    }
    const auto requests = kernel.requests();
    ASSERT_EQ(requests.size(), kCapacity);
    // The counter is part of the information type here, so the type itself shows which request is
    // the oldest one kept.
    EXPECT_EQ(requests.front().infoType(), 0x70000000u + kMany - kCapacity);
    EXPECT_EQ(requests.back().infoType(), 0x70000000u + kMany - 1);
    EXPECT_EQ(kernel.opens().size(), kCapacity);
    // The numbers repeat after 1000 opens, so the expected path needs the same remainder as the
    // loop.
    EXPECT_EQ(kernel.opens().back().first, "/dev/dri/renderD" + std::to_string(1000 + (kMany - 1) % 1000));
    kernel.close(fd);
}

// Each turn sends two requests, one that is refused and one mailbox message. Both go to the
// driver's request log, while the mailbox log takes the messages only, so the two logs reach back
// over different numbers of turns.
TEST(Protocol0Log, KeepsTheNewestRequestsAndMailboxCommands) {
    qzsim::P0Driver driver;
    constexpr unsigned long kUnknown8 = 0xC0084D77ul;  // an 8-byte record no one answers
    for (uint32_t i = 0; i < kMany; ++i) {
        Bytes record(8, 0);
        qzsim::le::put32(record, 0, i);
        qzsim::Request r;
        r.code = kUnknown8;  // as the misc node fills it in
        EXPECT_EQ(driver.ioctl(kUnknown8, record.data(), r), -1);

        Bytes message(264, 0);
        qzsim::le::put32(message, 8, i);  // the first payload word
        qzsim::Request m;
        driver.ioctl(qzsim::kP0MailboxCode, message.data(), m);
    }
    const auto &log = driver.log();
    ASSERT_EQ(log.size(), kCapacity);
    EXPECT_EQ(log.total(), 2ull * kMany);
    // The mailbox message is the second request of a turn, so it is the newest entry; its mark is
    // at byte 8 of the message.
    EXPECT_EQ(markOf(log.back().sent, 8), kMany - 1);  // the last mailbox message
    const auto &smc = driver.smcLog();
    ASSERT_EQ(smc.size(), kCapacity);
    // The payload starts at byte 8 of the message, so the mark is at 0 here. This log goes back
    // kCapacity turns, twice as far as the shared one.
    EXPECT_EQ(markOf(smc.front().payload, 0), kMany - kCapacity);
    EXPECT_EQ(markOf(smc.back().payload, 0), kMany - 1);
    // The two codes take turns, so each has half of the entries kept.
    EXPECT_EQ(driver.requests(static_cast<uint32_t>(kUnknown8)).size(), kCapacity / 2);
}

// Released buffers go oldest first; a buffer still held is kept however many
// came after it.
TEST(Protocol0Log, KeepsHeldBuffersAndTheNewestReleasedOnes) {
    qzsim::P0Driver driver;
    // The length goes in at byte 8 and the driver writes the buffer's address to byte 0 of the
    // same record.
    auto alloc = [&](uint64_t length) {
        Bytes record(16, 0);
        qzsim::le::put64(record, 8, length);
        qzsim::Request r;
        EXPECT_EQ(driver.ioctl(qzsim::kP0AllocCode, record.data(), r), 0);
        return qzsim::le::get64(record, 0);
    };
    auto release = [&](uint64_t address, uint64_t length) {
        Bytes record(16, 0);
        qzsim::le::put64(record, 0, address);
        qzsim::le::put64(record, 8, length);
        qzsim::Request r;
        EXPECT_EQ(driver.ioctl(qzsim::kP0FreeCode, record.data(), r), 0);
    };
    // Made before the others, so it would be the first to go if age alone decided.
    const uint64_t held = alloc(64);
    uint64_t last = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        // Every buffer has a length of its own, 128 to 1127, so the length of the newest one kept
        // shows that it is from the last turn.
        last = alloc(128 + i);
        release(last, 128 + i);
    }
    const auto &buffers = driver.buffers();
    EXPECT_LE(buffers.size(), qzsim::P0Driver::kKeptBuffers);
    // The oldest buffer is still in front after a thousand later ones were released.
    EXPECT_EQ(buffers.front().address, held);
    EXPECT_FALSE(buffers.front().freed);
    EXPECT_EQ(buffers.back().address, last);
    EXPECT_EQ(buffers.back().asked, 128u + 999u);
    // The one held buffer is enough to make this false; its release below turns it true.
    EXPECT_FALSE(driver.allReleased());
    release(held, 64);
    EXPECT_TRUE(driver.allReleased());
}

// Starts that find no program are logged too, so the runner needs no answers set up. The counter
// travels as the second argument and names the starts that were kept.
TEST(FakeRunnerLog, KeepsTheNewestStarts) {
    qzsim::FakeRunner runner;
    for (uint32_t i = 0; i < kMany; ++i)
        EXPECT_EQ(runner.start("/usr/bin/tool", {"tool", std::to_string(i)}), nullptr);  // no answer: not installed
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), kCapacity);
    EXPECT_EQ(calls.front().argv.at(1), std::to_string(kMany - kCapacity));
    EXPECT_EQ(calls.back().argv.at(1), std::to_string(kMany - 1));
}

}  // namespace
