/*
 * Turns a loaded library into a printable table in three steps: look up the C functions, collect
 * one row of strings per GPU, then align the columns. Missing functions, null handles and failed
 * per-GPU calls all end as the same "n/a" cell, so one gap does not cost the rest of a row.
 * Collection brackets its calls between library init and shut-down, while formatting works on the
 * strings alone and needs no library.
 */
#include "tools/demo/gpu_table.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qzdemo {

const char *const kNotAvailable = "n/a";

namespace {

// Fn is deduced from the field, so the cast always follows the type declared in QzmlCalls. A
// missing symbol leaves the slot null.
template <typename Fn>
void look(void *library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
}

std::string number(unsigned long long v) { return std::to_string(v); }

// A cell from a call that writes an unsigned value: the value, else "n/a".
template <typename Fn, typename Handle, typename Convert>
std::string cell(Fn fn, Handle handle, Convert convert) {
    // handle is null when row could not initialise the GPU part, so the getter is not called with
    // it.
    if (fn == nullptr || handle == nullptr) return kNotAvailable;
    unsigned int value = 0;
    if (fn(handle, &value) != QZML_SUCCESS) return kNotAvailable;
    return convert(value);
}

std::string mib(decltype(&qzmlMemoryGetUsed) fn, QzmlMemory *memory) {
    if (fn == nullptr || memory == nullptr) return kNotAvailable;
    unsigned long long bytes = 0;
    if (fn(memory, &bytes) != QZML_SUCCESS) return kNotAvailable;
    // The shift rounds down to whole MiB: 17179869184 bytes give 16384, and 1048575 bytes give 0.
    return number(bytes >> 20);
}

// device is not checked here because row returns early when it is null.
template <typename Fn>
std::string text(Fn fn, QzmlDevice *device) {
    if (fn == nullptr) return kNotAvailable;
    char buffer[96] = {};
    if (fn(device, buffer, static_cast<int>(sizeof buffer)) != QZML_SUCCESS) return kNotAvailable;
    return buffer;
}

std::vector<std::string> row(const QzmlCalls &c, unsigned index, QzmlDevice *device) {
    // Starting with every cell at "n/a" gives even a GPU without a device handle a full-width row,
    // with only its index filled in.
    std::vector<std::string> r(kColumns, kNotAvailable);
    r[Index] = number(index);
    if (device == nullptr) return r;
    r[Name] = text(c.deviceGetName, device);
    r[Uuid] = text(c.deviceGetUuid, device);
    if (c.deviceGetPciInfo != nullptr) {
        QzmlPciInfo info;
        std::memset(&info, 0, sizeof info);
        if (c.deviceGetPciInfo(device, &info) == QZML_SUCCESS) {
            // Forces a terminator, since the field is read as a C string next.
            info.sbdf[sizeof info.sbdf - 1] = '\0';
            r[Pci] = info.sbdf;
        }
    }

    QzmlGpu *gpu = nullptr;
    // On failure the pointer is set back to null whatever the call wrote to it, and cell then
    // answers "n/a".
    if (c.deviceInitGpu == nullptr || c.deviceInitGpu(device, &gpu) != QZML_SUCCESS) gpu = nullptr;
    QzmlMemory *memory = nullptr;
    if (c.deviceInitMemory == nullptr || c.deviceInitMemory(device, &memory) != QZML_SUCCESS) memory = nullptr;

    const auto plain = [](unsigned int v) { return number(v); };
    r[Temperature] = cell(c.gpuGetTemperature, gpu, plain);
    r[Clock] = cell(c.gpuGetClock, gpu, plain);
    r[MaxClock] = cell(c.gpuGetMaxClock, gpu, plain);
    r[Power] = cell(c.deviceGetPowerUsage, device, plain);
    r[MemoryUsed] = mib(c.memoryGetUsed, memory);
    r[MemoryTotal] = mib(c.memoryGetTotal, memory);
    r[Utilization] = cell(c.gpuGetUtilization, gpu, plain);
    return r;
}

// Only plain digits count: "45" is numeric, while "-5", "4.5" and an empty string are text.
bool numeric(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// Calls none of the functions it finds. The library must stay loaded for as long as the pointers
// are used.
QzmlCalls lookUpCalls(void *library) {
    QzmlCalls c;
    look(library, "qzmlLibraryInit", c.libraryInit);
    look(library, "qzmlLibraryShutDown", c.libraryShutDown);
    look(library, "qzmlLibraryCountDevice", c.libraryCountDevice);
    look(library, "qzmlLibraryInitDeviceByIndex", c.libraryInitDeviceByIndex);
    look(library, "qzmlDeviceGetName", c.deviceGetName);
    look(library, "qzmlDeviceGetUUID", c.deviceGetUuid);
    look(library, "qzmlDeviceGetPciInfo", c.deviceGetPciInfo);
    look(library, "qzmlDeviceInitGpu", c.deviceInitGpu);
    look(library, "qzmlDeviceInitMemory", c.deviceInitMemory);
    look(library, "qzmlDeviceGetPowerUsage", c.deviceGetPowerUsage);
    look(library, "qzmlGpuGetTemperature", c.gpuGetTemperature);
    look(library, "qzmlGpuGetClock", c.gpuGetClock);
    look(library, "qzmlGpuGetMaxClock", c.gpuGetMaxClock);
    look(library, "qzmlGpuGetUtilization", c.gpuGetUtilization);
    look(library, "qzmlMemoryGetUsed", c.memoryGetUsed);
    look(library, "qzmlMemoryGetTotal", c.memoryGetTotal);
    return c;
}

QzmlReturn collectGpuTable(const QzmlCalls &c, Table &table) {
    // The labels must keep the order of Column, because row fills its cells by those indices.
    table.header = {"GPU",       "Name",  "UUID",     "PCI address",    "Temp (C)",       "Clock (MHz)",
                    "Max (MHz)", "Power", "Util (%)", "Mem used (MiB)", "Mem total (MiB)"};
    table.rows.clear();
    // Without these four no row can be built, so their absence fails the whole call; any other
    // missing function costs only its cells.
    if (c.libraryInit == nullptr || c.libraryShutDown == nullptr || c.libraryCountDevice == nullptr ||
        c.libraryInitDeviceByIndex == nullptr)
        return QZML_ERROR_NOT_SUPPORTED;

    QzmlLibrary *library = nullptr;
    QzmlReturn code = c.libraryInit(&library);
    if (code != QZML_SUCCESS) return code;
    unsigned int count = 0;
    code = c.libraryCountDevice(library, &count);
    if (code == QZML_SUCCESS) {
        for (unsigned int i = 0; i < count; ++i) {
            QzmlDevice *device = nullptr;
            // A GPU that fails to initialise still gets a row, so row numbers keep matching GPU
            // indices.
            if (c.libraryInitDeviceByIndex(library, i, &device) != QZML_SUCCESS) device = nullptr;
            table.rows.push_back(row(c, i, device));
        }
    }
    // Runs after a failed count too, so a successful init is always paired with a shut-down.
    const QzmlReturn down = c.libraryShutDown(library);
    // An error from the count wins over one from the shut-down. If only the shut-down fails, the
    // rows stay in table.
    return code != QZML_SUCCESS ? code : down;
}

std::string formatTable(const Table &t) {
    const size_t columns = t.header.size();
    std::vector<size_t> width(columns, 0);
    // Columns start flush right and lose that on the first cell that is not a number. "n/a" has no
    // say: "45" and "n/a" stay right, but a column of nothing else goes left.
    std::vector<bool> right(columns, true);
    for (size_t k = 0; k < columns; ++k) {
        width[k] = t.header[k].size();
        bool any = false;
        for (const auto &r : t.rows) {
            if (k >= r.size()) continue;
            width[k] = std::max(width[k], r[k].size());
            if (r[k] == kNotAvailable) continue;
            any = true;
            if (!numeric(r[k])) right[k] = false;
        }
        if (!any) right[k] = false;
    }
    std::string out;
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string l;
        for (size_t k = 0; k < columns; ++k) {
            const std::string s = k < cells.size() ? cells[k] : std::string();
            // Cannot wrap below zero, as width covers the header and each row's cell. A width of 5
            // pads "45" with three blanks.
            const std::string pad(width[k] - s.size(), ' ');
            if (k > 0) l += "  ";
            l += right[k] ? pad + s : s + pad;
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l;
        out += '\n';
    };
    line(t.header);
    for (const auto &r : t.rows) line(r);
    return out;
}

}  // namespace qzdemo
