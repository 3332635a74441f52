// A scripted stand-in for libqzml (see fake_control.h).  Built three times:
// complete, without qzmlDeviceGetName, with qzmlDeviceGetName at address
// zero, and without qzmlLibraryInit.
#include <cstring>
#include <stdexcept>

#include "include/qzml.h"
#include "tests/binding/fake/fake_control.h"

namespace {

// Internal linkage gives each built variant its own script and log, even when several are open in
// one process. No lock guards it, so the functions below expect one calling thread at a time.
FakeControl gControl;

// Turns an address into a plain number, so that a test can compare a logged handle with the value
// it scripted, such as 0x1234.
uint64_t a(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Like the library, the fake throws and catches inside itself: at each count
// of the devices an exception goes through the C++ runtime it was linked with, and a program
// that carries a runtime of its own must leave it to that one.
void throwAndCatch(const char* fn) {
  // The exception has to end inside this block, because the callers are C functions. The handler
  // is empty since the trip through the runtime is the whole effect.
  try {
    throw std::runtime_error(fn);
  } catch (const std::runtime_error&) {
  }
}

// Records the call before looking up its code, so a call scripted to fail is logged too. The key
// is the C function's exact name. A null text is logged as an empty string; only the zero address
// in args tells the two apart.
QzmlReturn logged(const char* fn, std::vector<uint64_t> args, const char* text = nullptr) {
  gControl.calls.push_back(FakeCall{fn, std::move(args), text != nullptr ? std::string(text) : std::string()});
  auto it = gControl.codes.find(fn);
  return static_cast<QzmlReturn>(it != gControl.codes.end() ? it->second : 0);
}

// Uses find, not the subscript, so asking never adds an entry. A scripted 0 is not the same as an
// absent one: with a fallback of 0x1000, a scripted 0 yields a null handle.
uint64_t valueOf(const std::map<std::string, uint64_t>& m, const char* fn, uint64_t fallback) {
  auto it = m.find(fn);
  return it != m.end() ? it->second : fallback;
}

// The C-style cast lets one template fill integer and enum cells alike. A 32-bit cell keeps just
// the low 32 bits of the scripted number, and a null cell is skipped.
template <class T>
void out(const char* fn, T* cell, uint64_t fallback) {
  if (cell != nullptr) *cell = (T)(valueOf(gControl.values, fn, fallback));
}

// The handle is a number dressed as a pointer. It points at no object, so it may be passed on and
// compared but never dereferenced.
template <class T>
void outHandle(const char* fn, T** cell, uint64_t fallback) {
  if (cell != nullptr) *cell = reinterpret_cast<T*>(valueOf(gControl.values, fn, fallback));
}

// Copies the smaller of the two sizes: a 12-byte text into a 64-byte buffer writes 12 bytes and
// leaves the other 52 as the caller had them. A script that wants a terminated text must therefore
// carry its own zero byte.
void outText(const char* fn, char* buf, uint64_t length) {
  auto it = gControl.texts.find(fn);
  if (it == gControl.texts.end() || buf == nullptr) return;
  std::memcpy(buf, it->second.data(), std::min<uint64_t>(length, it->second.size()));
}

// The script holds the record's raw bytes in the layout this build gives the struct. A shorter
// script fills the front only; a longer one is cut at size, so the copy stays within the caller's
// record.
void outRecord(const char* fn, void* rec, size_t size) {
  auto it = gControl.records.find(fn);
  if (it == gControl.records.end() || rec == nullptr) return;
  std::memcpy(rec, it->second.data(), std::min(size, it->second.size()));
}

}  // namespace

// C linkage keeps the plain name that a lookup by symbol needs, and default visibility exports it
// even if the build hides symbols.
#define FAKE extern "C" __attribute__((visibility("default"))) QzmlReturn
// Declares rc in the enclosing function, so it fits once per body and must come before the return.
// Because the macro expands there, __func__ is that function's name, which is the script key.
#define LOG(...) QzmlReturn rc = logged(__func__, {__VA_ARGS__})

// The object stays the library's own: the pointer is good only while the library is loaded.
extern "C" __attribute__((visibility("default"))) FakeControl* qzfakeControl() { return &gControl; }

#ifndef QZFAKE_WITHOUT_LIBRARY_INIT
// The default handles differ by kind, for example 0x1000 here, 0x2000 for the system and 0x6000
// for a GPU, so a handle passed to the wrong call shows in the log.
FAKE qzmlLibraryInit(QzmlLibrary** library) QZML_NOEXCEPT {
  LOG(a(library));
  outHandle(__func__, library, 0x1000);
  return rc;
}
#endif
FAKE qzmlLibraryShutDown(QzmlLibrary* library) QZML_NOEXCEPT {
  LOG(a(library));
  return rc;
}
FAKE qzmlLibraryGetVersion(QzmlLibrary* library, char* version, unsigned int length) QZML_NOEXCEPT {
  LOG(a(library), a(version), length);
  outText(__func__, version, length);
  return rc;
}
FAKE qzmlLibraryInitSystem(QzmlLibrary* library, QzmlSystem** system) QZML_NOEXCEPT {
  LOG(a(library), a(system));
  outHandle(__func__, system, 0x2000);
  return rc;
}
// The exception is thrown after the call is logged and before the count is written, and has been
// caught by the time the cell is filled.
FAKE qzmlLibraryCountDevice(QzmlLibrary* library, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(library), a(count));
  throwAndCatch(__func__);
  out(__func__, count, 0);
  return rc;
}
// By default index 2 gives 0xD002. A scripted value replaces the whole sum, so every index then
// gets the same handle.
FAKE qzmlLibraryInitDeviceByIndex(QzmlLibrary* library, unsigned int index, QzmlDevice** device) QZML_NOEXCEPT {
  LOG(a(library), index, a(device));
  outHandle(__func__, device, 0xD000 + index);
  return rc;
}
// Calls logged directly because LOG has no place for the text. The string is copied into the log,
// so it can be checked after the caller's buffer is gone.
FAKE qzmlLibraryInitDeviceByUuid(QzmlLibrary* library, const char* uuid, QzmlDevice** device) QZML_NOEXCEPT {
  QzmlReturn rc = logged(__func__, {a(library), a(uuid), a(device)}, uuid);
  outHandle(__func__, device, 0xE000);
  return rc;
}
FAKE qzmlLibraryInitDeviceByPciSbdf(QzmlLibrary* library, const char* pciSbdf, QzmlDevice** device) QZML_NOEXCEPT {
  QzmlReturn rc = logged(__func__, {a(library), a(pciSbdf), a(device)}, pciSbdf);
  outHandle(__func__, device, 0xE100);
  return rc;
}
// Flattens both arrays behind the four fixed arguments. With a count of 2, args[4] and args[5] are
// the devices, args[6] and args[7] the configuration ids. Each array must hold count entries; a
// count of 0 reads neither.
FAKE qzmlLibrarySetMpcConfigurationInBatch(QzmlLibrary* library, unsigned int count, QzmlDevice* const* devices,
                                           const unsigned int* configurationIds) QZML_NOEXCEPT {
  std::vector<uint64_t> args{a(library), count, a(devices), a(configurationIds)};
  for (unsigned int i = 0; i < count; ++i) args.push_back(a(devices[i]));
  for (unsigned int i = 0; i < count; ++i) args.push_back(configurationIds[i]);
  return logged(__func__, std::move(args));
}
FAKE qzmlSystemGetDriverVersion(QzmlSystem* system, char* version, unsigned int length) QZML_NOEXCEPT {
  LOG(a(system), a(version), length);
  outText(__func__, version, length);
  return rc;
}
FAKE qzmlDeviceInitGpu(QzmlDevice* device, QzmlGpu** gpu) QZML_NOEXCEPT {
  LOG(a(device), a(gpu));
  outHandle(__func__, gpu, 0x6000);
  return rc;
}
FAKE qzmlDeviceInitMemory(QzmlDevice* device, QzmlMemory** memory) QZML_NOEXCEPT {
  LOG(a(device), a(memory));
  outHandle(__func__, memory, 0x7000);
  return rc;
}
FAKE qzmlDeviceGetIndex(QzmlDevice* device, unsigned int* index) QZML_NOEXCEPT {
  LOG(a(device), a(index));
  out(__func__, index, 0);
  return rc;
}
FAKE qzmlDeviceGetUUID(QzmlDevice* device, char* uuid, int length) QZML_NOEXCEPT {
  // The cast is required: a braced list of uint64_t rejects a signed int variable as narrowing.
  LOG(a(device), a(uuid), (uint64_t)length);
  outText(__func__, uuid, length);
  return rc;
}
FAKE qzmlDeviceGetBrand(QzmlDevice* device, QzmlBrandType* brand) QZML_NOEXCEPT {
  LOG(a(device), a(brand));
  out(__func__, brand, 0);
  return rc;
}
#if defined(QZFAKE_NULL_DEVICE_GET_NAME)
// Present, but at address zero: nothing that could be called.
__asm__(".globl qzmlDeviceGetName\n.type qzmlDeviceGetName, @function\n.set qzmlDeviceGetName, 0");
#elif !defined(QZFAKE_WITHOUT_DEVICE_GET_NAME)
FAKE qzmlDeviceGetName(QzmlDevice* device, char* name, int length) QZML_NOEXCEPT {
  LOG(a(device), a(name), (uint64_t)length);
  outText(__func__, name, length);
  return rc;
}
#endif
FAKE qzmlDeviceGetPciInfo(QzmlDevice* device, QzmlPciInfo* pciInfo) QZML_NOEXCEPT {
  LOG(a(device), a(pciInfo));
  outRecord(__func__, pciInfo, sizeof *pciInfo);
  return rc;
}
FAKE qzmlDeviceGetPowerUsage(QzmlDevice* device, unsigned int* power) QZML_NOEXCEPT {
  LOG(a(device), a(power));
  out(__func__, power, 0);
  return rc;
}
// Stamps out text getters of one shape. Inside each, __func__ is the name given as fn, so each has
// its own script entry.
#define FAKE_TEXT(fn) \
  FAKE fn(QzmlDevice* device, char* text, unsigned int length) QZML_NOEXCEPT { \
    LOG(a(device), a(text), length); \
    outText(__func__, text, length); \
    return rc; \
  }
FAKE_TEXT(qzmlDeviceGetGpuPath)
FAKE_TEXT(qzmlDeviceGetPrimaryPath)
FAKE_TEXT(qzmlDeviceGetRenderPath)
FAKE_TEXT(qzmlDeviceGetQzBiosVersion)
FAKE qzmlDeviceCountFan(QzmlDevice* device, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(device), a(count));
  out(__func__, count, 0);
  return rc;
}
FAKE qzmlDeviceGetFanSpeed(QzmlDevice* device, unsigned int fan, unsigned int* speed) QZML_NOEXCEPT {
  LOG(a(device), fan, a(speed));
  out(__func__, speed, 0);
  return rc;
}
FAKE qzmlDeviceGetPcieSlotInfo(QzmlDevice* device, QzmlPciSlotInfo* slotInfo) QZML_NOEXCEPT {
  LOG(a(device), a(slotInfo));
  outRecord(__func__, slotInfo, sizeof *slotInfo);
  return rc;
}
// The length comes before the buffer here, so args[1] is the length and args[2] the address, the
// reverse of the other text getters.
FAKE qzmlDeviceGetSerialNumber(QzmlDevice* device, unsigned int length, char* serialNumber) QZML_NOEXCEPT {
  LOG(a(device), length, a(serialNumber));
  outText(__func__, serialNumber, length);
  return rc;
}
FAKE qzmlDeviceCountGpuCores(QzmlDevice* device, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(device), a(count));
  out(__func__, count, 0);
  return rc;
}
FAKE qzmlDeviceGetTopologyLevel(QzmlDevice* device, QzmlDevice* device2, QzmlDeviceTopologyLevel* level) QZML_NOEXCEPT {
  LOG(a(device), a(device2), a(level));
  out(__func__, level, 0);
  return rc;
}
FAKE qzmlDeviceCountDeviceByTopologyLevel(QzmlDevice* device, unsigned int level, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(device), level, a(count));
  out(__func__, count, 0);
  return rc;
}
FAKE qzmlDeviceGetDeviceByTopologyLevel(QzmlDevice* device, unsigned int level, unsigned int count,
                                        QzmlDevice** devices) QZML_NOEXCEPT {
  LOG(a(device), level, count, a(devices));
  // The scripted number is capped by the room the caller offers: 5 scripted with a count of 3
  // fills three cells, 0xA000 to 0xA002. With 2 scripted and a count of 4, the last two cells stay
  // untouched.
  const uint64_t filled = std::min<uint64_t>(valueOf(gControl.values, __func__, 0), count);
  for (uint64_t i = 0; i < filled; ++i) devices[i] = reinterpret_cast<QzmlDevice*>(0xA000 + i);
  return rc;
}
#define FAKE_GPU_VALUE(fn) \
  FAKE fn(QzmlGpu* gpu, unsigned int* value) QZML_NOEXCEPT { \
    LOG(a(gpu), a(value)); \
    out(__func__, value, 0); \
    return rc; \
  }
FAKE_GPU_VALUE(qzmlGpuGetUtilization)
FAKE_GPU_VALUE(qzmlGpuGetTemperature)
FAKE_GPU_VALUE(qzmlGpuGetClock)
FAKE_GPU_VALUE(qzmlGpuGetMaxClock)
FAKE qzmlMemoryGetTotal(QzmlMemory* memory, unsigned long long* total) QZML_NOEXCEPT {
  LOG(a(memory), a(total));
  out(__func__, total, 0);
  return rc;
}
FAKE qzmlMemoryGetUsed(QzmlMemory* memory, unsigned long long* used) QZML_NOEXCEPT {
  LOG(a(memory), a(used));
  out(__func__, used, 0);
  return rc;
}
FAKE qzmlMemoryGetUtilization(QzmlMemory* memory, unsigned int* utilization) QZML_NOEXCEPT {
  LOG(a(memory), a(utilization));
  out(__func__, utilization, 0);
  return rc;
}
// With no out cell to fill, a setter is only its log entry and its code.
FAKE qzmlDeviceSetMpcMode(QzmlDevice* device, unsigned int mode) QZML_NOEXCEPT {
  return logged(__func__, {a(device), mode});
}
FAKE qzmlDeviceGetMpcMode(QzmlDevice* device, QzmlMpcMode* mode) QZML_NOEXCEPT {
  LOG(a(device), a(mode));
  out(__func__, mode, 0);
  return rc;
}
FAKE qzmlDeviceGetMpcConfiguration(QzmlDevice* device, QzmlMpcConfiguration* configuration) QZML_NOEXCEPT {
  LOG(a(device), a(configuration));
  outRecord(__func__, configuration, sizeof *configuration);
  return rc;
}
// The name is logged but does not choose the record: whatever name is asked for, the same scripted
// bytes come back.
FAKE qzmlDeviceGetMpcConfigurationByName(QzmlDevice* device, const char* name,
                                         QzmlMpcConfiguration* configuration) QZML_NOEXCEPT {
  QzmlReturn rc = logged(__func__, {a(device), a(name), a(configuration)}, name);
  outRecord(__func__, configuration, sizeof *configuration);
  return rc;
}
FAKE qzmlDeviceSetMpcConfiguration(QzmlDevice* device, unsigned int id) QZML_NOEXCEPT {
  return logged(__func__, {a(device), id});
}
FAKE qzmlDeviceGetMpcParentDevice(QzmlDevice* device, QzmlDevice** parent) QZML_NOEXCEPT {
  LOG(a(device), a(parent));
  outHandle(__func__, parent, 0x8000);
  return rc;
}
FAKE qzmlDeviceGetMpcProfileInfo(QzmlDevice* device, QzmlMpcProfile* profile) QZML_NOEXCEPT {
  LOG(a(device), a(profile));
  outRecord(__func__, profile, sizeof *profile);
  return rc;
}
FAKE qzmlDeviceGetQzLinkSpec(QzmlDevice* device, QzmlQzLinkSpec* spec) QZML_NOEXCEPT {
  LOG(a(device), a(spec));
  outRecord(__func__, spec, sizeof *spec);
  return rc;
}
// The link number is only logged; one scripted state answers for every link.
FAKE qzmlDeviceGetQzLinkState(QzmlDevice* device, unsigned int link, QzmlQzLinkState* state) QZML_NOEXCEPT {
  LOG(a(device), link, a(state));
  out(__func__, state, 0);
  return rc;
}
FAKE qzmlDeviceGetQzLinkRemoteDevice(QzmlDevice* device, unsigned int link, QzmlDevice** remote) QZML_NOEXCEPT {
  LOG(a(device), link, a(remote));
  outHandle(__func__, remote, 0x9000);
  return rc;
}
FAKE qzmlDeviceCountQzLinkLayouts(QzmlDevice* device, QzmlDevice* remote, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(device), a(remote), a(count));
  out(__func__, count, 0);
  return rc;
}
FAKE qzmlDeviceGetQzLinkLayouts(QzmlDevice* device, QzmlDevice* remote, unsigned int count,
                                QzmlQzLinkLayout* layouts) QZML_NOEXCEPT {
  LOG(a(device), a(remote), count, a(layouts));
  // Like the library: count records are zeroed before the layouts land.
  if (layouts != nullptr) std::memset(layouts, 0, sizeof *layouts * count);
  // The limit is the whole array, so one scripted record with a count of 3 fills the first and
  // leaves the other two zero.
  outRecord(__func__, layouts, sizeof *layouts * count);
  return rc;
}
FAKE qzmlDeviceReset(QzmlDevice* device) QZML_NOEXCEPT { return logged(__func__, {a(device)}); }
FAKE qzmlMemorySetEccMode(QzmlMemory* memory, unsigned int mode) QZML_NOEXCEPT {
  return logged(__func__, {a(memory), mode});
}
// Both cells use the same key but different maps, values for the current mode and values2 for the
// pending one. Either pointer may be null without affecting the other.
FAKE qzmlMemoryGetEccMode(QzmlMemory* memory, unsigned int* current, unsigned int* pending) QZML_NOEXCEPT {
  LOG(a(memory), a(current), a(pending));
  out(__func__, current, 0);
  if (pending != nullptr) *pending = (unsigned int)valueOf(gControl.values2, __func__, 0);
  return rc;
}
// The mask is logged in full but plays no part in the count, which is purely the scripted number.
FAKE qzmlGpuCoreCountMpx(QzmlGpu* gpu, unsigned long long coreMask, unsigned int* count) QZML_NOEXCEPT {
  LOG(a(gpu), coreMask, a(count));
  out(__func__, count, 0);
  return rc;
}
