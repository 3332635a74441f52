// The first things a user of the library looks at, per GPU, gathered through
// the C interface of a loaded libqzml and printed as an aligned table.
#pragma once

#include <string>
#include <vector>

#include "include/qzml.h"

namespace qzdemo {

// The C functions the table needs; one that a library lacks stays null and its
// cells read "n/a".
struct QzmlCalls {
    decltype(&qzmlLibraryInit) libraryInit = nullptr;
    decltype(&qzmlLibraryShutDown) libraryShutDown = nullptr;
    decltype(&qzmlLibraryCountDevice) libraryCountDevice = nullptr;
    decltype(&qzmlLibraryInitDeviceByIndex) libraryInitDeviceByIndex = nullptr;
    decltype(&qzmlDeviceGetName) deviceGetName = nullptr;
    decltype(&qzmlDeviceGetUUID) deviceGetUuid = nullptr;
    decltype(&qzmlDeviceGetPciInfo) deviceGetPciInfo = nullptr;
    decltype(&qzmlDeviceInitGpu) deviceInitGpu = nullptr;
    decltype(&qzmlDeviceInitMemory) deviceInitMemory = nullptr;
    decltype(&qzmlDeviceGetPowerUsage) deviceGetPowerUsage = nullptr;
    decltype(&qzmlGpuGetTemperature) gpuGetTemperature = nullptr;
    decltype(&qzmlGpuGetClock) gpuGetClock = nullptr;
    decltype(&qzmlGpuGetMaxClock) gpuGetMaxClock = nullptr;
    decltype(&qzmlGpuGetUtilization) gpuGetUtilization = nullptr;
    decltype(&qzmlMemoryGetUsed) memoryGetUsed = nullptr;
    decltype(&qzmlMemoryGetTotal) memoryGetTotal = nullptr;
};

// Looks every function up in a library opened with dlopen.
QzmlCalls lookUpCalls(void *library);

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The columns, in order.
enum Column {
    Index,
    Name,
    Uuid,
    Pci,
    Temperature,
    Clock,
    MaxClock,
    Power,
    Utilization,
    MemoryUsed,
    MemoryTotal,
    kColumns
};

extern const char *const kNotAvailable;  // "n/a"

// Initialises the library, writes one row per GPU into `table` and shuts the
// library down.  Returns the first failure of init, count or shut-down; a
// failing per-GPU call only leaves its cell "n/a".
QzmlReturn collectGpuTable(const QzmlCalls &calls, Table &table);

// Columns two blanks apart; text columns flush left, numbers flush right.
std::string formatTable(const Table &table);

}  // namespace qzdemo
