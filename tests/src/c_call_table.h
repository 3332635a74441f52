// The table of every C function that takes a handle, one row per function and
// handle position, written from the C header, and the probe that each row is
// called through: every output a row passes lies in one arena filled with a
// pattern, so whatever the call writes shows.  A row takes its handle from the
// probe's armed value (bad<Handle>()), so the same table serves calls with
// handles the library never handed out, stale ones and live ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "include/qzml.h"
#include "src/handles.h"

namespace ccall {
using Kind = qzml::HandleKind;

// The length passed with text and wide-character outputs. The room behind it must be at least as
// large: text() reserves 4 * 64 = 256 bytes and wide() reserves 64 wide characters, so raising
// this above 256 would let a call write past the block that text() hands out.
inline constexpr unsigned kLength = 64;
// The capacity passed for array outputs, and the number of elements out<T>() makes room for. Both
// uses must stay tied to this one constant, or a row would promise the callee more elements than
// its block was sized for.
inline constexpr unsigned kCount = 4;
// The size of one string in the rows that fetch a list of strings. Those rows pass this together
// with kCount, and text() reserves exactly the product, 4 * 64 = 256 bytes, so a full list just
// fits.
inline constexpr unsigned kEntryLength = 64;
// The fill is nonzero on purpose of detection: a call that merely zeroes its output still changes
// the bytes. The one thing it cannot show is a written byte that happens to equal 0xA5.
inline constexpr unsigned char kPattern = 0xA5;
// Passed both to the look-up of a device by UUID and to the virtual device row. It equals none of
// the parent, peer and instance UUID texts in rich_node.h.
inline const char kUuid[] = "6b2f91d4-3a7c-4e05-9d18-c25f33a70000";
// The same text as richnode::kParentAddress, so on that node the look-up by PCI address names the
// WB2 parent. Keep the two equal when either is edited.
inline const char kPciAddress[] = "0000:3b:00.0";
// The same text as richnode::kPeerAddress. Together with kPciAddress it gives the PCI topology row
// two different addresses to compare.
inline const char kOtherPciAddress[] = "0000:5e:00.0";
inline const char kConfigurationName[] = "1g.8gb";
// Only the two rows that count available and maximum virtual devices pass this type id.
inline const char kTypeId[] = "qzgpu-1";
// All ids are zero. The batch rows announce one device, so they offer one id of the four; the
// array has kCount entries to match deviceArray() and badArray(), which leaves room for a row that
// announces up to four.
inline const unsigned kConfigurationIds[kCount] = {};

// The caller's side of one call: every output the function is given lies in
// one arena filled with a pattern, so whatever it writes shows.
class Probe {
public:
    // The handles are public because whoever prepares the probe fills them in. The probe does not
    // own them: it has no destructor that frees them, and a row that frees or shuts one down
    // leaves the pointer here unchanged, so it must not be reused as live afterwards. This one is
    // also the good library in the batch row whose device array is the armed part.
    QzmlLibrary *library = nullptr;
    QzmlSystem *system = nullptr;
    // Set this before arm(), which copies it into the array behind deviceArray(). A change made
    // later reaches other() at once but not that array until the next arm().
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    QzmlVpu *vpu = nullptr;
    // Passed as it stands by the rows that register events and free an event set; in both, the
    // armed value is the other handle, a device or a library.
    QzmlEventSet *set = nullptr;
    // Passed as it stands by the row that fetches a sample, beside the armed device.
    QzmlPfmSample *sample = nullptr;
    // The second device of the rows that take two; null: `device`.
    QzmlDevice *peer = nullptr;

    // Gives the companion of the armed handle in the rows that take two devices. It is worked out
    // at each call, so setting `peer` after arm() still takes effect. With no peer and the armed
    // value equal to `device`, such a row is called with the same device twice.
    QzmlDevice *other() const { return peer != nullptr ? peer : device; }

    // Prepares the probe for one call and should run before each row. It sets the value that bad()
    // and badArray() give out, restores the pattern and hands the whole arena back to take().
    // Without it the bytes of the previous call would count as written by the next one, and
    // repeated calls would use the arena up. For a live call, the value can come from handleOf()
    // with the row's kind.
    void arm(uintptr_t hostile) {
        hostile_ = hostile;
        // The arena starts out as zeros, not as the pattern, so firstWritten() means nothing
        // before the first arm(): it would return 0 with no call made.
        std::memset(arena_.data(), kPattern, arena_.size());
        // Starting again at offset 0 means that blocks handed out before this point are handed out
        // again, so outputs of an earlier call must be read before arming for the next.
        used_ = 0;
        // A snapshot of `device` as it is now, repeated in all four slots so that a row may
        // announce up to kCount devices.
        for (auto &d : devices_) d = device;
        // The bits are only stored as a pointer and are not dereferenced here, so values that
        // point nowhere can be armed as well. All the slots hold the same value.
        for (auto &d : hostiles_) d = reinterpret_cast<QzmlDevice *>(hostile);
    }
    // The whole arena, as the last call left it.
    const std::vector<unsigned char> &arena() const { return arena_; }
    // Offset of the first byte that differs from the pattern; -1 when none does.
    long firstWritten() const {
        // Scans from the start, so the result also tells which output was touched. For a row with
        // a single u32s() output, 0 means its first byte was changed; with two such outputs the
        // second block starts at 256. Where both outputs are arguments of one call, C++ leaves
        // open which is taken first, so the offset alone does not tell which argument it was.
        for (size_t i = 0; i < arena_.size(); ++i)
            if (arena_[i] != kPattern) return static_cast<long>(i);
        // No offset can be negative, so -1 cannot be mistaken for a write at the very first byte.
        return -1;
    }

    // Gives the armed value the type that the C function expects. The conversion checks nothing:
    // the bits are the same for each Handle, so a live call works only if the armed value was
    // taken from a handle of the row's kind. Before the first arm() the result is null.
    template <typename Handle>
    Handle *bad() const {
        return reinterpret_cast<Handle *>(hostile_);
    }
    // For the batch row whose handles come in an array: the array itself is valid memory, and only
    // the handles in it carry the armed value. The const in the type keeps the callee from being
    // handed a writable array.
    QzmlDevice *const *badArray() const { return hostiles_; }
    // Holds what `device` was at the last arm(), and null pointers before the first one.
    QzmlDevice *const *deviceArray() const { return devices_; }

    // Makes room for kCount objects of T and returns the first, so one helper serves both single
    // outputs and arrays. No constructor runs: the callee finds pattern bytes there, and a
    // four-byte unsigned field reads as 0xA5A5A5A5 until it is written. Each use takes a new
    // block, so a row with two outputs gets two that do not overlap.
    template <typename T>
    T *out() {
        // For T a four-byte unsigned int this asks for 4 * 4 = 16 bytes, which take() raises to
        // 256. The path rows depend on that minimum: they pass kCount twice, and 4 * 4 = 16
        // eight-byte pointers need 128 bytes, while this line asks for only 32.
        return static_cast<T *>(take(kCount * sizeof(T)));
    }
    unsigned int *u32s() { return out<unsigned int>(); }
    // The affinity rows pass kCount as the number of 64-bit words, which is exactly what is asked
    // for here.
    unsigned long long *u64s() { return out<unsigned long long>(); }
    // Serves single strings of kLength and lists of kCount strings of kEntryLength alike; the list
    // is the larger need and sets the size.
    char *text() { return static_cast<char *>(take(kCount * kEntryLength)); }
    // Sized in wide characters, not bytes, since the row passes kLength as a count of characters.
    // With a four-byte wchar_t this is 64 * 4 = 256 bytes; with a two-byte one it is 128, which
    // take() raises to 256.
    wchar_t *wide() { return static_cast<wchar_t *>(take(kLength * sizeof(wchar_t))); }

private:
    // Hands out the next free piece of the arena and moves the mark past it. Nothing is given back
    // singly; only arm() frees the blocks, all at once. The blocks lie side by side with no gap
    // marked between them, so a write that runs past one output lands in the next block or in the
    // untouched pattern, where it still shows.
    void *take(size_t bytes) {
        // At least 256 bytes, then rounded up to a multiple of 16: a request for 16 becomes 256,
        // and one for 300 becomes (300 + 15) with the low four bits cleared, which is 304. The
        // rounding keeps the start of the following block as well aligned as the arena itself,
        // which the structs and pointers written there need.
        bytes = (std::max<size_t>(bytes, 256) + 15) & ~size_t{15};
        // Checked before the mark moves, so a refused request leaves the probe as it was. A block
        // that ends exactly at the arena's end is accepted: 32 blocks of 256 bytes fill the 8192,
        // and the 33rd throws. Rows take their outputs while the arguments are evaluated, so the
        // exception comes before the C function is entered.
        if (used_ + bytes > arena_.size()) throw std::runtime_error("probe arena too small");
        void *p = arena_.data() + used_;
        used_ += bytes;
        return p;
    }

    // 8192 bytes. The vector is not resized by the methods here, so the pointers given to a call
    // stay valid while it runs. If a row needs larger outputs, this is the number to raise.
    std::vector<unsigned char> arena_ = std::vector<unsigned char>(1 << 13);
    // Offset of the first free byte: a multiple of 16 that does not exceed the arena's size.
    size_t used_ = 0;
    // Kept as an integer because a single armed value has to serve each handle type; bad() turns
    // it into the one a row names.
    uintptr_t hostile_ = 0;
    // Written only by arm(), so it can lag behind `device`.
    QzmlDevice *devices_[kCount] = {};
    // Kept apart from devices_ so that the batch function can be given good devices in one row and
    // armed ones in the other.
    QzmlDevice *hostiles_[kCount] = {};
};

// A plain aggregate: the table's entries are initialized by position, so the order of these three
// members must match the braces in kRows.
struct Row {
    // The C function's name. Where a function has a second row, a suffix tells the rows apart:
    // "#2" when the second device is the armed one, "#devices" when it is the array's content.
    // setupOf() in rich_node.h takes a name to choose a setup, so check it when renaming a row.
    const char *name;
    // It must agree with the type given to bad() in the same row, or handleOf() would supply a
    // live handle of a different type. It is not always the kind the function's name suggests: the
    // row of qzmlEventSetFree has Kind::Library, because there the library is armed and the set is
    // passed as it stands.
    Kind kind;  // of the handle this row makes hostile
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer; whatever a row needs must therefore come from the probe or from the
    // constants above. The C function's code is returned unchanged. Arm the probe first, since the
    // call takes both its handle and its output room from it.
    QzmlReturn (*call)(Probe &);
};

// clang-format off
inline const Row kRows[] = {
    {"qzmlLibraryShutDown", Kind::Library, [](Probe &p) { return qzmlLibraryShutDown(p.bad<QzmlLibrary>()); }},
    {"qzmlLibraryGetVersion", Kind::Library, [](Probe &p) { return qzmlLibraryGetVersion(p.bad<QzmlLibrary>(), p.text(), kLength); }},
    {"qzmlLibraryCountDevice", Kind::Library, [](Probe &p) { return qzmlLibraryCountDevice(p.bad<QzmlLibrary>(), p.u32s()); }},
    {"qzmlLibraryInitSystem", Kind::Library, [](Probe &p) { return qzmlLibraryInitSystem(p.bad<QzmlLibrary>(), p.out<QzmlSystem *>()); }},
    {"qzmlLibraryInitDeviceByIndex", Kind::Library, [](Probe &p) { return qzmlLibraryInitDeviceByIndex(p.bad<QzmlLibrary>(), 0, p.out<QzmlDevice *>()); }},
    {"qzmlLibraryInitDeviceByUuid", Kind::Library, [](Probe &p) { return qzmlLibraryInitDeviceByUuid(p.bad<QzmlLibrary>(), kUuid, p.out<QzmlDevice *>()); }},
    {"qzmlLibraryInitDeviceByPciSbdf", Kind::Library, [](Probe &p) { return qzmlLibraryInitDeviceByPciSbdf(p.bad<QzmlLibrary>(), kPciAddress, p.out<QzmlDevice *>()); }},
    {"qzmlLibrarySetMpcConfigurationInBatch", Kind::Library, [](Probe &p) { return qzmlLibrarySetMpcConfigurationInBatch(p.bad<QzmlLibrary>(), 1, p.deviceArray(), kConfigurationIds); }},
    {"qzmlLibrarySetMpcConfigurationInBatch#devices", Kind::Device, [](Probe &p) { return qzmlLibrarySetMpcConfigurationInBatch(p.library, 1, p.badArray(), kConfigurationIds); }},
    {"qzmlLibraryFreeSystem", Kind::System, [](Probe &p) { return qzmlLibraryFreeSystem(p.bad<QzmlSystem>()); }},
    {"qzmlLibraryFreeDevice", Kind::Device, [](Probe &p) { return qzmlLibraryFreeDevice(p.bad<QzmlDevice>()); }},
    {"qzmlSystemGetDriverVersion", Kind::System, [](Probe &p) { return qzmlSystemGetDriverVersion(p.bad<QzmlSystem>(), p.text(), kLength); }},
    {"qzmlSystemGetProcessName", Kind::System, [](Probe &p) { return qzmlSystemGetProcessName(p.bad<QzmlSystem>(), 0, p.text(), kLength); }},
    {"qzmlDeviceInitGpu", Kind::Device, [](Probe &p) { return qzmlDeviceInitGpu(p.bad<QzmlDevice>(), p.out<QzmlGpu *>()); }},
    {"qzmlDeviceInitMemory", Kind::Device, [](Probe &p) { return qzmlDeviceInitMemory(p.bad<QzmlDevice>(), p.out<QzmlMemory *>()); }},
    {"qzmlDeviceInitVpu", Kind::Device, [](Probe &p) { return qzmlDeviceInitVpu(p.bad<QzmlDevice>(), p.out<QzmlVpu *>()); }},
    {"qzmlDeviceInitVirtDevice", Kind::Device, [](Probe &p) { return qzmlDeviceInitVirtDevice(p.bad<QzmlDevice>(), kUuid, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceFreeGpu", Kind::Gpu, [](Probe &p) { return qzmlDeviceFreeGpu(p.bad<QzmlGpu>()); }},
    {"qzmlDeviceFreeMemory", Kind::Memory, [](Probe &p) { return qzmlDeviceFreeMemory(p.bad<QzmlMemory>()); }},
    {"qzmlDeviceFreeVpu", Kind::Vpu, [](Probe &p) { return qzmlDeviceFreeVpu(p.bad<QzmlVpu>()); }},
    {"qzmlDeviceFreeVirtDevice", Kind::Device, [](Probe &p) { return qzmlDeviceFreeVirtDevice(p.bad<QzmlDevice>()); }},
    {"qzmlDeviceGetIndex", Kind::Device, [](Probe &p) { return qzmlDeviceGetIndex(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetUUID", Kind::Device, [](Probe &p) { return qzmlDeviceGetUUID(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetName", Kind::Device, [](Probe &p) { return qzmlDeviceGetName(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetBrand", Kind::Device, [](Probe &p) { return qzmlDeviceGetBrand(p.bad<QzmlDevice>(), p.out<QzmlBrandType>()); }},
    {"qzmlDeviceGetPciInfo", Kind::Device, [](Probe &p) { return qzmlDeviceGetPciInfo(p.bad<QzmlDevice>(), p.out<QzmlPciInfo>()); }},
    {"qzmlDeviceGetPcieSlotInfo", Kind::Device, [](Probe &p) { return qzmlDeviceGetPcieSlotInfo(p.bad<QzmlDevice>(), p.out<QzmlPciSlotInfo>()); }},
    {"qzmlDeviceGetGpuPath", Kind::Device, [](Probe &p) { return qzmlDeviceGetGpuPath(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetPrimaryPath", Kind::Device, [](Probe &p) { return qzmlDeviceGetPrimaryPath(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetRenderPath", Kind::Device, [](Probe &p) { return qzmlDeviceGetRenderPath(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetIonPath", Kind::Device, [](Probe &p) { return qzmlDeviceGetIonPath(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetQzBiosVersion", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzBiosVersion(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetVbiosVersion", Kind::Device, [](Probe &p) { return qzmlDeviceGetVbiosVersion(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetQzRtosVersion", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzRtosVersion(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetSerialNumber", Kind::Device, [](Probe &p) { return qzmlDeviceGetSerialNumber(p.bad<QzmlDevice>(), kLength, p.text()); }},
    {"qzmlDeviceGetAdapterName", Kind::Device, [](Probe &p) { return qzmlDeviceGetAdapterName(p.bad<QzmlDevice>(), p.wide(), kLength); }},
    {"qzmlDeviceGetPhyDeviceUuid", Kind::Device, [](Probe &p) { return qzmlDeviceGetPhyDeviceUuid(p.bad<QzmlDevice>(), p.text(), kLength); }},
    {"qzmlDeviceGetProperty", Kind::Device, [](Probe &p) { return qzmlDeviceGetProperty(p.bad<QzmlDevice>(), p.out<QzmlDeviceProperty>()); }},
    {"qzmlDeviceCountFan", Kind::Device, [](Probe &p) { return qzmlDeviceCountFan(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetFanSpeed", Kind::Device, [](Probe &p) { return qzmlDeviceGetFanSpeed(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetFanRpm", Kind::Device, [](Probe &p) { return qzmlDeviceGetFanRpm(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetPowerUsage", Kind::Device, [](Probe &p) { return qzmlDeviceGetPowerUsage(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetPerformanceState", Kind::Device, [](Probe &p) { return qzmlDeviceGetPerformanceState(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceSetPerformanceState", Kind::Device, [](Probe &p) { return qzmlDeviceSetPerformanceState(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceGetVeskComputeCapability", Kind::Device, [](Probe &p) { return qzmlDeviceGetVeskComputeCapability(p.bad<QzmlDevice>(), p.u32s(), p.u32s()); }},
    {"qzmlDeviceCountDisplayInterface", Kind::Device, [](Probe &p) { return qzmlDeviceCountDisplayInterface(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetDisplayInterfaceSpec", Kind::Device, [](Probe &p) { return qzmlDeviceGetDisplayInterfaceSpec(p.bad<QzmlDevice>(), 0, p.out<QzmlDispIntfSpec>()); }},
    {"qzmlDeviceCountGpuCores", Kind::Device, [](Probe &p) { return qzmlDeviceCountGpuCores(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceReset", Kind::Device, [](Probe &p) { return qzmlDeviceReset(p.bad<QzmlDevice>()); }},
    {"qzmlDeviceGetPcieReplayCounter", Kind::Device, [](Probe &p) { return qzmlDeviceGetPcieReplayCounter(p.bad<QzmlDevice>(), p.u64s()); }},
    {"qzmlDeviceStartPciePerf", Kind::Device, [](Probe &p) { return qzmlDeviceStartPciePerf(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetPcieBandWidthData", Kind::Device, [](Probe &p) { return qzmlDeviceGetPcieBandWidthData(p.bad<QzmlDevice>(), 0, p.out<QzmlPcieBandWidthData>()); }},
    {"qzmlDeviceStopPciePerf", Kind::Device, [](Probe &p) { return qzmlDeviceStopPciePerf(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceGetMemoryAffinityStringWithinNode", Kind::Device, [](Probe &p) { return qzmlDeviceGetMemoryAffinityStringWithinNode(p.bad<QzmlDevice>(), kLength, p.text()); }},
    {"qzmlDeviceGetCpuAffinityStringWithinNode", Kind::Device, [](Probe &p) { return qzmlDeviceGetCpuAffinityStringWithinNode(p.bad<QzmlDevice>(), kLength, p.text()); }},
    {"qzmlDeviceGetCpuAffinityWithinNode", Kind::Device, [](Probe &p) { return qzmlDeviceGetCpuAffinityWithinNode(p.bad<QzmlDevice>(), kCount, p.u64s()); }},
    {"qzmlDeviceGetMemoryAffinityWithinNode", Kind::Device, [](Probe &p) { return qzmlDeviceGetMemoryAffinityWithinNode(p.bad<QzmlDevice>(), kCount, p.u64s()); }},
    {"qzmlDeviceGetMpcMode", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcMode(p.bad<QzmlDevice>(), p.out<QzmlMpcMode>()); }},
    {"qzmlDeviceSetMpcMode", Kind::Device, [](Probe &p) { return qzmlDeviceSetMpcMode(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceGetMpcConfiguration", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcConfiguration(p.bad<QzmlDevice>(), p.out<QzmlMpcConfiguration>()); }},
    {"qzmlDeviceGetMpcConfigurationByName", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcConfigurationByName(p.bad<QzmlDevice>(), kConfigurationName, p.out<QzmlMpcConfiguration>()); }},
    {"qzmlDeviceSetMpcConfiguration", Kind::Device, [](Probe &p) { return qzmlDeviceSetMpcConfiguration(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceGetMpcProfileInfo", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcProfileInfo(p.bad<QzmlDevice>(), p.out<QzmlMpcProfile>()); }},
    {"qzmlDeviceGetMpcInstanceIndex", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcInstanceIndex(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceCountSupportedMpcProfiles", Kind::Device, [](Probe &p) { return qzmlDeviceCountSupportedMpcProfiles(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetSupportedMpcProfiles", Kind::Device, [](Probe &p) { return qzmlDeviceGetSupportedMpcProfiles(p.bad<QzmlDevice>(), kCount, p.out<QzmlMpcProfile>()); }},
    {"qzmlDeviceCountSupportedMpcConfigurations", Kind::Device, [](Probe &p) { return qzmlDeviceCountSupportedMpcConfigurations(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetSupportedMpcConfigurations", Kind::Device, [](Probe &p) { return qzmlDeviceGetSupportedMpcConfigurations(p.bad<QzmlDevice>(), kCount, p.out<QzmlMpcConfiguration>()); }},
    {"qzmlDeviceCountMpcInstances", Kind::Device, [](Probe &p) { return qzmlDeviceCountMpcInstances(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetMpcInstances", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcInstances(p.bad<QzmlDevice>(), kCount, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceGetMpcInstanceByIndex", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcInstanceByIndex(p.bad<QzmlDevice>(), 0, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceGetMpcParentDevice", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcParentDevice(p.bad<QzmlDevice>(), p.out<QzmlDevice *>()); }},
    {"qzmlDeviceCountMpcInstancesByProfileId", Kind::Device, [](Probe &p) { return qzmlDeviceCountMpcInstancesByProfileId(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetMpcInstancesByProfileId", Kind::Device, [](Probe &p) { return qzmlDeviceGetMpcInstancesByProfileId(p.bad<QzmlDevice>(), 0, kCount, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceGetQzLinkSpec", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkSpec(p.bad<QzmlDevice>(), p.out<QzmlQzLinkSpec>()); }},
    {"qzmlDeviceGetQzLinkState", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkState(p.bad<QzmlDevice>(), 0, p.out<QzmlQzLinkState>()); }},
    {"qzmlDeviceGetQzLinkCapStatus", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkCapStatus(p.bad<QzmlDevice>(), 0, 0, p.u32s()); }},
    {"qzmlDeviceGetQzLinkErrorCounter", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkErrorCounter(p.bad<QzmlDevice>(), 0, 0, p.u64s()); }},
    {"qzmlDeviceResetQzLinkErrorCounter", Kind::Device, [](Probe &p) { return qzmlDeviceResetQzLinkErrorCounter(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceGetQzLinkSerdesStatus", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkSerdesStatus(p.bad<QzmlDevice>(), 0, p.u64s()); }},
    {"qzmlDeviceStartQzLinkPerf", Kind::Device, [](Probe &p) { return qzmlDeviceStartQzLinkPerf(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetQzLinkBandWidthData", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkBandWidthData(p.bad<QzmlDevice>(), 0, 0, p.out<QzmlQzLinkBandWidthData>()); }},
    {"qzmlDeviceStopQzLinkPerf", Kind::Device, [](Probe &p) { return qzmlDeviceStopQzLinkPerf(p.bad<QzmlDevice>(), 0, 0); }},
    {"qzmlDeviceGetQzLinkRemoteDevice", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkRemoteDevice(p.bad<QzmlDevice>(), 0, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceCountQzLinkLayouts", Kind::Device, [](Probe &p) { return qzmlDeviceCountQzLinkLayouts(p.bad<QzmlDevice>(), p.other(), p.u32s()); }},
    {"qzmlDeviceCountQzLinkLayouts#2", Kind::Device, [](Probe &p) { return qzmlDeviceCountQzLinkLayouts(p.other(), p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetQzLinkLayouts", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkLayouts(p.bad<QzmlDevice>(), p.other(), kCount, p.out<QzmlQzLinkLayout>()); }},
    {"qzmlDeviceGetQzLinkLayouts#2", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkLayouts(p.other(), p.bad<QzmlDevice>(), kCount, p.out<QzmlQzLinkLayout>()); }},
    {"qzmlDeviceCountQzLinkShortestPaths", Kind::Device, [](Probe &p) { return qzmlDeviceCountQzLinkShortestPaths(p.bad<QzmlDevice>(), p.other(), p.u32s(), p.u32s()); }},
    {"qzmlDeviceCountQzLinkShortestPaths#2", Kind::Device, [](Probe &p) { return qzmlDeviceCountQzLinkShortestPaths(p.other(), p.bad<QzmlDevice>(), p.u32s(), p.u32s()); }},
    {"qzmlDeviceGetQzLinkShortestPaths", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkShortestPaths(p.bad<QzmlDevice>(), p.other(), kCount, kCount, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceGetQzLinkShortestPaths#2", Kind::Device, [](Probe &p) { return qzmlDeviceGetQzLinkShortestPaths(p.other(), p.bad<QzmlDevice>(), kCount, kCount, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceCountSupportedVirtTypes", Kind::Device, [](Probe &p) { return qzmlDeviceCountSupportedVirtTypes(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetSupportedVirtTypes", Kind::Device, [](Probe &p) { return qzmlDeviceGetSupportedVirtTypes(p.bad<QzmlDevice>(), p.out<QzmlVirtType>(), kCount); }},
    {"qzmlDeviceCountAvailVirtTypes", Kind::Device, [](Probe &p) { return qzmlDeviceCountAvailVirtTypes(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetAvailVirtTypes", Kind::Device, [](Probe &p) { return qzmlDeviceGetAvailVirtTypes(p.bad<QzmlDevice>(), p.out<QzmlVirtType>(), kCount); }},
    {"qzmlDeviceCountAvailVirtDevices", Kind::Device, [](Probe &p) { return qzmlDeviceCountAvailVirtDevices(p.bad<QzmlDevice>(), kTypeId, p.u32s()); }},
    {"qzmlDeviceCountMaxVirtDevices", Kind::Device, [](Probe &p) { return qzmlDeviceCountMaxVirtDevices(p.bad<QzmlDevice>(), kTypeId, p.u32s()); }},
    {"qzmlDeviceCountActiveVirtDevices", Kind::Device, [](Probe &p) { return qzmlDeviceCountActiveVirtDevices(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetActiveVirtDeviceUuids", Kind::Device, [](Probe &p) { return qzmlDeviceGetActiveVirtDeviceUuids(p.bad<QzmlDevice>(), p.text(), kEntryLength, kCount); }},
    {"qzmlDeviceGetVirtType", Kind::Device, [](Probe &p) { return qzmlDeviceGetVirtType(p.bad<QzmlDevice>(), p.out<QzmlVirtType>()); }},
    {"qzmlDeviceGetVgpuId", Kind::Device, [](Probe &p) { return qzmlDeviceGetVgpuId(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetTopologyLevel", Kind::Device, [](Probe &p) { return qzmlDeviceGetTopologyLevel(p.bad<QzmlDevice>(), p.other(), p.out<QzmlDeviceTopologyLevel>()); }},
    {"qzmlDeviceGetTopologyLevel#2", Kind::Device, [](Probe &p) { return qzmlDeviceGetTopologyLevel(p.other(), p.bad<QzmlDevice>(), p.out<QzmlDeviceTopologyLevel>()); }},
    {"qzmlDeviceGetPciDeviceTopology", Kind::Device, [](Probe &p) { return qzmlDeviceGetPciDeviceTopology(p.bad<QzmlDevice>(), kPciAddress, kOtherPciAddress, p.out<QzmlDeviceTopologyLevel>()); }},
    {"qzmlDeviceGetP2PStatus", Kind::Device, [](Probe &p) { return qzmlDeviceGetP2PStatus(p.bad<QzmlDevice>(), p.other(), 0, p.u32s()); }},
    {"qzmlDeviceGetP2PStatus#2", Kind::Device, [](Probe &p) { return qzmlDeviceGetP2PStatus(p.other(), p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceCountPciNicDevices", Kind::Device, [](Probe &p) { return qzmlDeviceCountPciNicDevices(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetPciNicDeviceSbdf", Kind::Device, [](Probe &p) { return qzmlDeviceGetPciNicDeviceSbdf(p.bad<QzmlDevice>(), kCount, kEntryLength, p.text()); }},
    {"qzmlDeviceCountDeviceByTopologyLevel", Kind::Device, [](Probe &p) { return qzmlDeviceCountDeviceByTopologyLevel(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetDeviceByTopologyLevel", Kind::Device, [](Probe &p) { return qzmlDeviceGetDeviceByTopologyLevel(p.bad<QzmlDevice>(), 0, kCount, p.out<QzmlDevice *>()); }},
    {"qzmlDeviceGetSupportedEventTypes", Kind::Device, [](Probe &p) { return qzmlDeviceGetSupportedEventTypes(p.bad<QzmlDevice>(), p.u64s()); }},
    {"qzmlDeviceRegisterEvents", Kind::Device, [](Probe &p) { return qzmlDeviceRegisterEvents(p.bad<QzmlDevice>(), QZML_EVENT_TYPE_XID, p.set); }},
    {"qzmlDeviceResetEventBuffer", Kind::Device, [](Probe &p) { return qzmlDeviceResetEventBuffer(p.bad<QzmlDevice>()); }},
    {"qzmlDeviceGetEventDataByEventType", Kind::Device, [](Probe &p) { return qzmlDeviceGetEventDataByEventType(p.bad<QzmlDevice>(), QZML_EVENT_TYPE_XID, p.u32s(), p.out<QzmlEventData>()); }},
    {"qzmlDeviceCountProcessMemoryUsages", Kind::Device, [](Probe &p) { return qzmlDeviceCountProcessMemoryUsages(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlDeviceGetProcessMemoryUsages", Kind::Device, [](Probe &p) { return qzmlDeviceGetProcessMemoryUsages(p.bad<QzmlDevice>(), kCount, p.out<QzmlProcessMemoryUsage>()); }},
    {"qzmlDeviceCountProcessGpuUtilizations", Kind::Device, [](Probe &p) { return qzmlDeviceCountProcessGpuUtilizations(p.bad<QzmlDevice>(), 0, p.u32s()); }},
    {"qzmlDeviceGetProcessGpuUtilizations", Kind::Device, [](Probe &p) { return qzmlDeviceGetProcessGpuUtilizations(p.bad<QzmlDevice>(), kCount, 0, p.out<QzmlProcessGpuUtilization>()); }},
    {"qzmlDeviceStartPfm", Kind::Device, [](Probe &p) { return qzmlDeviceStartPfm(p.bad<QzmlDevice>(), 0); }},
    {"qzmlDeviceStopPfm", Kind::Device, [](Probe &p) { return qzmlDeviceStopPfm(p.bad<QzmlDevice>()); }},
    {"qzmlGpuGetUtilization", Kind::Gpu, [](Probe &p) { return qzmlGpuGetUtilization(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetGuestUtilization", Kind::Gpu, [](Probe &p) { return qzmlGpuGetGuestUtilization(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetEngineUtilization", Kind::Gpu, [](Probe &p) { return qzmlGpuGetEngineUtilization(p.bad<QzmlGpu>(), 0, p.u32s()); }},
    {"qzmlGpuGetTemperature", Kind::Gpu, [](Probe &p) { return qzmlGpuGetTemperature(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetTemperatureThreshold", Kind::Gpu, [](Probe &p) { return qzmlGpuGetTemperatureThreshold(p.bad<QzmlGpu>(), 0, p.u32s()); }},
    {"qzmlGpuGetVoltage", Kind::Gpu, [](Probe &p) { return qzmlGpuGetVoltage(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetClock", Kind::Gpu, [](Probe &p) { return qzmlGpuGetClock(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetMaxClock", Kind::Gpu, [](Probe &p) { return qzmlGpuGetMaxClock(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetHWREventCounter", Kind::Gpu, [](Probe &p) { return qzmlGpuGetHWREventCounter(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuCoreCountMpx", Kind::Gpu, [](Probe &p) { return qzmlGpuCoreCountMpx(p.bad<QzmlGpu>(), 1, p.u32s()); }},
    {"qzmlGpuGetPowerManagementDefaultLimit", Kind::Gpu, [](Probe &p) { return qzmlGpuGetPowerManagementDefaultLimit(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuGetEnforcedPowerLimit", Kind::Gpu, [](Probe &p) { return qzmlGpuGetEnforcedPowerLimit(p.bad<QzmlGpu>(), p.u32s()); }},
    {"qzmlGpuReset", Kind::Gpu, [](Probe &p) { return qzmlGpuReset(p.bad<QzmlGpu>()); }},
    {"qzmlGpuResetHwErrorCounts", Kind::Gpu, [](Probe &p) { return qzmlGpuResetHwErrorCounts(p.bad<QzmlGpu>(), 1); }},
    {"qzmlMemoryGetTotal", Kind::Memory, [](Probe &p) { return qzmlMemoryGetTotal(p.bad<QzmlMemory>(), p.u64s()); }},
    {"qzmlMemoryGetUsed", Kind::Memory, [](Probe &p) { return qzmlMemoryGetUsed(p.bad<QzmlMemory>(), p.u64s()); }},
    {"qzmlMemoryGetUsedSystem", Kind::Memory, [](Probe &p) { return qzmlMemoryGetUsedSystem(p.bad<QzmlMemory>(), p.u64s()); }},
    {"qzmlMemoryGetGuestTotal", Kind::Memory, [](Probe &p) { return qzmlMemoryGetGuestTotal(p.bad<QzmlMemory>(), p.u64s()); }},
    {"qzmlMemoryGetGuestUsed", Kind::Memory, [](Probe &p) { return qzmlMemoryGetGuestUsed(p.bad<QzmlMemory>(), p.u64s()); }},
    {"qzmlMemoryGetUtilization", Kind::Memory, [](Probe &p) { return qzmlMemoryGetUtilization(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetGuestUtilization", Kind::Memory, [](Probe &p) { return qzmlMemoryGetGuestUtilization(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetClock", Kind::Memory, [](Probe &p) { return qzmlMemoryGetClock(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetMaxClock", Kind::Memory, [](Probe &p) { return qzmlMemoryGetMaxClock(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetBusWidth", Kind::Memory, [](Probe &p) { return qzmlMemoryGetBusWidth(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetBandwidth", Kind::Memory, [](Probe &p) { return qzmlMemoryGetBandwidth(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetSpeed", Kind::Memory, [](Probe &p) { return qzmlMemoryGetSpeed(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetType", Kind::Memory, [](Probe &p) { return qzmlMemoryGetType(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetTemperature", Kind::Memory, [](Probe &p) { return qzmlMemoryGetTemperature(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetEdcCounter", Kind::Memory, [](Probe &p) { return qzmlMemoryGetEdcCounter(p.bad<QzmlMemory>(), p.out<QzmlMemoryEdcCounter>()); }},
    {"qzmlMemoryGetVendor", Kind::Memory, [](Probe &p) { return qzmlMemoryGetVendor(p.bad<QzmlMemory>(), kLength, p.text()); }},
    {"qzmlMemorySetEccMode", Kind::Memory, [](Probe &p) { return qzmlMemorySetEccMode(p.bad<QzmlMemory>(), 0); }},
    {"qzmlMemoryGetEccMode", Kind::Memory, [](Probe &p) { return qzmlMemoryGetEccMode(p.bad<QzmlMemory>(), p.u32s(), p.u32s()); }},
    {"qzmlMemoryGetRetiredPagesCount", Kind::Memory, [](Probe &p) { return qzmlMemoryGetRetiredPagesCount(p.bad<QzmlMemory>(), p.out<QzmlRetiredPagesCount>()); }},
    {"qzmlMemoryGetRetiredPages", Kind::Memory, [](Probe &p) { return qzmlMemoryGetRetiredPages(p.bad<QzmlMemory>(), 0, kCount, p.out<QzmlRetiredPage>()); }},
    {"qzmlMemoryGetRetiredPagesPendingStatus", Kind::Memory, [](Probe &p) { return qzmlMemoryGetRetiredPagesPendingStatus(p.bad<QzmlMemory>(), p.u32s()); }},
    {"qzmlMemoryGetEccErrorCounter", Kind::Memory, [](Probe &p) { return qzmlMemoryGetEccErrorCounter(p.bad<QzmlMemory>(), 0, 0, 1, p.u64s()); }},
    {"qzmlMemoryClearEccErrorCounts", Kind::Memory, [](Probe &p) { return qzmlMemoryClearEccErrorCounts(p.bad<QzmlMemory>(), 0); }},
    {"qzmlVpuGetUtilization", Kind::Vpu, [](Probe &p) { return qzmlVpuGetUtilization(p.bad<QzmlVpu>(), p.out<QzmlVpuUtilization>()); }},
    {"qzmlVpuGetClock", Kind::Vpu, [](Probe &p) { return qzmlVpuGetClock(p.bad<QzmlVpu>(), p.u32s()); }},
    {"qzmlVpuGetMaxClock", Kind::Vpu, [](Probe &p) { return qzmlVpuGetMaxClock(p.bad<QzmlVpu>(), p.u32s()); }},
    {"qzmlVpuGetCodecCapacity", Kind::Vpu, [](Probe &p) { return qzmlVpuGetCodecCapacity(p.bad<QzmlVpu>(), p.u32s(), p.u32s()); }},
    {"qzmlVpuGetEncoderSessionStates", Kind::Vpu, [](Probe &p) { return qzmlVpuGetEncoderSessionStates(p.bad<QzmlVpu>(), p.u32s(), kCount); }},
    {"qzmlVpuGetDecoderSessionStates", Kind::Vpu, [](Probe &p) { return qzmlVpuGetDecoderSessionStates(p.bad<QzmlVpu>(), p.u32s(), kCount); }},
    {"qzmlVpuGetEncoderSessionMetrics", Kind::Vpu, [](Probe &p) { return qzmlVpuGetEncoderSessionMetrics(p.bad<QzmlVpu>(), 0, p.out<QzmlVpuSessionMetrics>()); }},
    {"qzmlVpuGetDecoderSessionMetrics", Kind::Vpu, [](Probe &p) { return qzmlVpuGetDecoderSessionMetrics(p.bad<QzmlVpu>(), 0, p.out<QzmlVpuSessionMetrics>()); }},
    {"qzmlEventSetCreate", Kind::Library, [](Probe &p) { return qzmlEventSetCreate(p.bad<QzmlLibrary>(), p.out<QzmlEventSet *>()); }},
    {"qzmlEventSetFree", Kind::Library, [](Probe &p) { return qzmlEventSetFree(p.bad<QzmlLibrary>(), p.set); }},
    {"qzmlPfmQueryDeviceSupport", Kind::Device, [](Probe &p) { return qzmlPfmQueryDeviceSupport(p.bad<QzmlDevice>(), p.u32s()); }},
    {"qzmlPfmSampleGet", Kind::Device, [](Probe &p) { return qzmlPfmSampleGet(p.bad<QzmlDevice>(), p.sample); }},
};
// clang-format on

// The value of a live probe's handle of `kind`.
inline uintptr_t handleOf(const Probe &from, Kind kind) {
    // Turns a row's kind into the value to arm with, so that the row runs on a live handle. There
    // is no default case, which lets a compiler that warns about unhandled enumerators point here
    // when a kind is added. A handle that the probe has not been given is null and comes out as 0
    // on the usual platforms.
    switch (kind) {
    case Kind::System: return reinterpret_cast<uintptr_t>(from.system);
    // This is `device` and not `peer`, for the "#2" rows too. With a peer set, the plain row is
    // therefore called with (device, peer) and its "#2" row with (peer, device), so the two cover
    // both orders of the same pair.
    case Kind::Device: return reinterpret_cast<uintptr_t>(from.device);
    case Kind::Gpu: return reinterpret_cast<uintptr_t>(from.gpu);
    case Kind::Memory: return reinterpret_cast<uintptr_t>(from.memory);
    case Kind::Vpu: return reinterpret_cast<uintptr_t>(from.vpu);
    // Arming the shut-down row with this value ends the library for real, and with it the use of
    // the probe's library handle, so the probe has to be set up again before other live rows.
    case Kind::Library: return reinterpret_cast<uintptr_t>(from.library);
    // No row in the table has this kind or the next; the two cases keep the function complete over
    // the kinds it lists.
    case Kind::EventSet: return reinterpret_cast<uintptr_t>(from.set);
    case Kind::PfmSample: return reinterpret_cast<uintptr_t>(from.sample);
    }
    // Reached only by a value that matches none of the cases. The result is the same as for a
    // handle that is not set, so a caller cannot tell the two apart.
    return 0;
}

}  // namespace ccall
