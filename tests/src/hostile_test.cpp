// Every C function that takes a handle, called with handles the library never
// handed out (another kind of handle, stray pointers, forged values) and with
// stale ones: a clear code, nothing written to the caller's variables, no
// crash.  The table of the functions is in c_call_table.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "src/handles.h"
#include "tests/src/c_call_table.h"

namespace {

using namespace ccall;

bool deprecatedFree(const Row &row) { return std::strstr(row.name, "Free") != nullptr && row.kind != Kind::Library; }

// The layout of a handle value, as this test writes it apart from the
// library's encoder: 0xA (4 bits), kind (4), generation XOR this load's key
// (32), slot (20), zero (4).
constexpr uint32_t kSlotMask = 0xFFFFF;
uintptr_t handleValue(Kind kind, uint32_t generationField, uint32_t slot) {
    return (uintptr_t{0xA} << 60) | (uintptr_t(kind) << 56) | (uintptr_t{generationField} << 24) |
           (uintptr_t{slot & kSlotMask} << 4);
}
uint32_t slotOf(uintptr_t value) { return static_cast<uint32_t>(value >> 4) & kSlotMask; }
uint32_t generationFieldOf(uintptr_t value) { return static_cast<uint32_t>(value >> 24); }

struct HostileThing {
    int value = 0;
};

// One simulated GPU, a live library with every kind of handle, an event set
// and a sample; and the handles of an earlier initialisation, stale now.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        open(stale);
        ASSERT_EQ(qzmlLibraryShutDown(stale.library), QZML_SUCCESS);
        open(p);
        ASSERT_EQ(qzmlEventSetCreate(p.library, &p.set), QZML_SUCCESS);
        ASSERT_EQ(qzmlPfmSampleAlloc(&p.sample), QZML_SUCCESS);
    }
    void TearDown() override {
        if (p.sample != nullptr) qzmlPfmSampleFree(p.sample);
        if (p.set != nullptr) qzmlEventSetFree(p.library, p.set);
        if (p.library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(p.library), QZML_SUCCESS);
        }
    }

    void open(Probe &to) {
        ASSERT_EQ(qzmlLibraryInit(&to.library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitSystem(to.library, &to.system), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(to.library, 0, &to.device), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitGpu(to.device, &to.gpu), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceInitMemory(to.device, &to.memory), QZML_SUCCESS);
        // The simulated GPU has its video engine off: a stand-in object gives
        // a Vpu handle of the registry's own making.
        ASSERT_EQ(qzml::vpuHandleRegistry().getOrCreate(
                      std::shared_ptr<qzml::Vpu>(vpuStandIn, reinterpret_cast<qzml::Vpu *>(vpuStandIn.get())),
                      qzml::handleEra(), &to.vpu),
                  QZML_SUCCESS);
    }

    // What a row's handle may be given instead of a handle of its kind.
    std::vector<std::pair<std::string, uintptr_t>> hostileValues(Kind kind) {
        std::vector<std::pair<std::string, uintptr_t>> values;
        const char *names[] = {"", "System", "Device", "Gpu", "Memory", "Vpu", "Library"};
        for (Kind other : {Kind::System, Kind::Device, Kind::Gpu, Kind::Memory, Kind::Vpu, Kind::Library}) {
            if (other != kind)
                values.emplace_back(std::string("a ") + names[static_cast<int>(other)] + " handle", handleOf(p, other));
        }
        values.emplace_back("an event set", reinterpret_cast<uintptr_t>(p.set));
        values.emplace_back("a sample", reinterpret_cast<uintptr_t>(p.sample));
        values.emplace_back("(void *)1", 1);
        values.emplace_back("random bytes", reinterpret_cast<uintptr_t>(randomBytes.data()));
        values.emplace_back("freed memory", freed);
        values.emplace_back("all ones", ~uintptr_t{0});
        const uintptr_t live = handleOf(p, kind);
        // The values below are made from the live handle by the layout alone.
        EXPECT_EQ(live >> 60, 0xAu);
        EXPECT_EQ((live >> 56) & 0xFu, static_cast<unsigned>(kind));
        EXPECT_EQ(live & 0xFu, 0u);
        const uint32_t key = qzml::handleKey();
        const uint32_t slot = slotOf(live);
        const uint32_t generation = generationFieldOf(live) ^ key;
        values.emplace_back("a generation not handed out", handleValue(kind, (generation + 1) ^ key, slot));
        values.emplace_back("generation 0", handleValue(kind, key, slot));
        values.emplace_back("a slot never made", handleValue(kind, 1 ^ key, kSlotMask));
        // What a caller who knows the layout but not this load's key makes.
        for (uint32_t guess = 1; guess <= 4; ++guess)
            values.emplace_back("generation " + std::to_string(guess) + " without the key",
                                handleValue(kind, guess, slot));
        values.emplace_back("a handle off by 8", live + 8);
        return values;
    }

    std::shared_ptr<HostileThing> vpuStandIn = std::make_shared<HostileThing>();
    qzdemo::SimulatedNode node{1};
    Probe stale;
    Probe p;
    std::vector<unsigned char> randomBytes = [] {
        std::vector<unsigned char> bytes(256);
        std::mt19937 random(19);
        for (auto &b : bytes) b = static_cast<unsigned char>(random());
        return bytes;
    }();
    uintptr_t freed = [] {
        auto *block = new unsigned char[64];
        const auto at = reinterpret_cast<uintptr_t>(block);
        delete[] block;
        return at;
    }();
};

// The probe sees what a call writes: rows given their live handle answer
// and fill their outputs.
TEST_F(Hostile, RowsWithLiveHandlesWrite) {
    int seen = 0;
    for (const Row &row : kRows) {
        const std::string name = row.name;
        if (name != "qzmlDeviceGetUUID" && name != "qzmlMemoryGetTotal" && name != "qzmlLibraryCountDevice") continue;
        p.arm(handleOf(p, row.kind));
        EXPECT_EQ(row.call(p), QZML_SUCCESS) << name;
        EXPECT_EQ(p.firstWritten(), 0) << name;
        ++seen;
    }
    EXPECT_EQ(seen, 3);
}

TEST_F(Hostile, HandlesNotHandedOutAnswer3AndWriteNothing) {
    for (const Row &row : kRows) {
        for (const auto &[what, value] : hostileValues(row.kind)) {
            p.arm(value);
            EXPECT_EQ(row.call(p), QZML_ERROR_INVALID_ARGUMENT) << row.name << " given " << what;
            EXPECT_EQ(p.firstWritten(), -1) << row.name << " given " << what;
        }
    }
    // The live handles still work after all of it.
    char uuid[64];
    EXPECT_EQ(qzmlDeviceGetUUID(p.device, uuid, sizeof uuid), QZML_SUCCESS);
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(p.library, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
}

// Handles from before the last shut-down: their slots are taken by the new
// initialisation's objects, yet they reach none of them.  A stale library
// handle is no live one (3); the others answer 999, the deprecated free
// functions 0 as for any handle handed out.
TEST_F(Hostile, StaleHandlesReachNothingAndWriteNothing) {
    for (Kind kind : {Kind::System, Kind::Device, Kind::Gpu, Kind::Memory, Kind::Vpu, Kind::Library})
        EXPECT_NE(handleOf(stale, kind), handleOf(p, kind));
    for (const Row &row : kRows) {
        p.arm(handleOf(stale, row.kind));
        const QzmlReturn expected = row.kind == Kind::Library ? QZML_ERROR_INVALID_ARGUMENT
                                    : deprecatedFree(row)     ? QZML_SUCCESS
                                                              : QZML_ERROR_UNKNOWN;
        EXPECT_EQ(row.call(p), expected) << row.name;
        EXPECT_EQ(p.firstWritten(), -1) << row.name;
    }
    char uuid[64];
    EXPECT_EQ(qzmlDeviceGetUUID(p.device, uuid, sizeof uuid), QZML_SUCCESS);
}

}  // namespace
