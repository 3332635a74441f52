/*
 * Plays the management library from the script held in a FakeLibrary. The factory hands out
 * interfaces, an interface hands out devices, and both keep a reference to that one FakeLibrary.
 * Calls from all of them therefore land in one log in order, and a change to the script applies to
 * handles already given out.
 */
#include "tests/support/fake_describe.h"

namespace sgpu_test {

namespace {

using gpulib::qzml::Answer;
using gpulib::qzml::DevicePtr;
using gpulib::qzml::MemoryInfo;
using qztk::Error;

class fakeDevice : public gpulib::qzml::qzmlDevice {
public:
    fakeDevice(FakeLibrary &lib, uint32_t index) : lib_(lib), index_(index) {}
    Answer<MemoryInfo> GetMemoryInfo() const override {
        lib_.calls.push_back("memory " + std::to_string(index_));
        // The counter is shared by all devices and also counts refused queries. With
        // failMemoryFromQuery at 1, query 0 can succeed and every later one is refused, whichever
        // GPU it asks about; a negative value turns this rule off.
        const int query = lib_.memoryQueries++;
        if (lib_.noMemory.count(index_) != 0 || (lib_.failMemoryFromQuery >= 0 && query >= lib_.failMemoryFromQuery)) {
            return {MemoryInfo{}, FakeLibrary::refusal()};
        }
        return {MemoryInfo{lib_.totals.at(index_), 1}, {}};
    }

private:
    FakeLibrary &lib_;
    uint32_t index_;
};

class fakeInterface : public gpulib::qzml::Interface {
public:
    explicit fakeInterface(FakeLibrary &lib) : lib_(lib) {}
    Answer<uint32_t> DeviceGetCount() override {
        lib_.calls.push_back("DeviceGetCount");
        return {static_cast<uint32_t>(lib_.totals.size()), lib_.countError};
    }
    Answer<DevicePtr> DeviceGetHandleByIndex(uint32_t index) override {
        lib_.calls.push_back("handle " + std::to_string(index));
        auto d = std::make_shared<fakeDevice>(lib_, index);
        // The device is non-null even when refused, so a caller must go by the error, not the
        // pointer.
        if (lib_.noHandle.count(index) != 0 || index >= lib_.totals.size()) return {d, FakeLibrary::refusal()};
        return {d, {}};
    }
    Answer<DevicePtr> DeviceGetHandleByPciSbdf(std::string_view) override { return {nullptr, FakeLibrary::refusal()}; }
    Answer<DevicePtr> DeviceGetHandleByUUID(std::string_view) override { return {nullptr, FakeLibrary::refusal()}; }
    qztk::Result<std::vector<DevicePtr>> GetDevices() override { return FakeLibrary::refusal(); }
    Error Init() override {
        lib_.calls.push_back("Init");
        return lib_.initError;
    }
    Error Shutdown() override {
        lib_.calls.push_back("Shutdown");
        return {};
    }
    Answer<std::string> SystemGetDriverVersion() override { return {"", FakeLibrary::refusal()}; }
    Answer<std::string> SystemGetQZMLVersion() override { return {"", FakeLibrary::refusal()}; }
    Error SystemSetMpcConfigurations(const std::vector<uint32_t> &) override { return FakeLibrary::refusal(); }
    Error VisitDevices(const gpulib::qzml::Visitor &) override { return FakeLibrary::refusal(); }

private:
    FakeLibrary &lib_;
};

}  // namespace

describe::InterfaceFactory FakeLibrary::factory() {
    // Captures the address of this FakeLibrary, which must outlive the factory and its interfaces
    // and must not be moved.
    return [this] { return std::make_shared<fakeInterface>(*this); };
}

}  // namespace sgpu_test
