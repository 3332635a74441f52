// A scripted backend for the library object (qzml::LibraryBackend), the
// fixture that gives it to every initialisation of a test, and log capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "sdk/log.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/library_backend.h"
#include "tests/support/log_capture.h"

namespace fakebackend {

// What the fake builds for a key: the registry never looks inside an API
// device, so a plain object stands in for one.
struct FakeDevice {
    uint64_t intId = 0;
    std::string uuid;
    std::weak_ptr<qzml::Device> parent;
    std::vector<std::shared_ptr<qzml::Device>> children;
};

inline std::shared_ptr<qzml::Device> asDevice(const std::shared_ptr<FakeDevice> &d) {
    return std::shared_ptr<qzml::Device>(d, reinterpret_cast<qzml::Device *>(d.get()));
}
inline FakeDevice &fakeOf(const std::shared_ptr<qzml::Device> &d) { return *reinterpret_cast<FakeDevice *>(d.get()); }

struct DeviceScript {
    std::string uuid;
    std::string sbdfText;
    qzmp::QzmpReturn buildState = qzmp::QZMP_OK;
    qzmp::QzmpReturn instancesState = qzmp::QZMP_OK;
    std::vector<qzmp::DevCuid> instances;  // for MPC parents
};

class FakeBackend final : public qzml::LibraryBackend {
public:
    qzmp::QzmpReturn init() override {
        ++initCalls;
        return initState;
    }
    qzmp::Sv<std::vector<qzmp::DevCuid>> listDevice() override {
        ++listCalls;
        return qzmp::Sv<std::vector<qzmp::DevCuid>>(listState, keys);
    }
    qzmp::Sv<qzml::BuiltDevice> buildDevice(const qzmp::DevCuid &key,
                                            const std::shared_ptr<qzml::Device> &parent) override {
        const DeviceScript &s = scripts.at(key.intId);
        if (s.buildState != qzmp::QZMP_OK) return qzmp::Sv<qzml::BuiltDevice>(s.buildState);
        auto d = std::make_shared<FakeDevice>();
        d->intId = key.intId;
        d->uuid = s.uuid;
        d->parent = parent;
        std::lock_guard<std::mutex> lock(mutex);
        built.push_back(d);
        return qzmp::Sv<qzml::BuiltDevice>::ok({asDevice(d), d->uuid, s.sbdfText});
    }
    qzmp::Sv<std::vector<qzmp::DevCuid>> listMpcInstances(const qzml::BuiltDevice &parent) override {
        const DeviceScript &s = scripts.at(fakeOf(parent.device).intId);
        return qzmp::Sv<std::vector<qzmp::DevCuid>>(s.instancesState, s.instances);
    }
    // The stand-ins are no API devices: there is no monitor to end.
    void endDevice(qzml::Device &) noexcept override {}
    QzmlReturn addChild(const qzml::BuiltDevice &parent, const qzml::BuiltDevice &child) override {
        if (addChildCode != QZML_SUCCESS) return addChildCode;
        fakeOf(parent.device).children.push_back(child.device);
        return QZML_SUCCESS;
    }
    qzmp::Sv<std::string> getDriverVersion() override { return driverVersion; }
    qzmp::Sv<std::string> getProcessName(uint32_t pid) override {
        auto it = processes.find(pid);
        return it == processes.end() ? qzmp::Sv<std::string>(qzmp::QZMP_NOT_FOUND) : it->second;
    }

    // A key of the list with its script.
    FakeBackend &device(qzmp::DevType type, uint64_t intId, std::string uuid, std::string sbdfText) {
        keys.push_back({type, qzmp::DEV_ARCH_WB2, 0, intId});
        scripts[intId].uuid = std::move(uuid);
        scripts[intId].sbdfText = std::move(sbdfText);
        return *this;
    }
    FakeBackend &instance(uint64_t parentIntId, uint64_t intId, std::string uuid, std::string sbdfText) {
        scripts[parentIntId].instances.push_back({qzmp::DEV_TYPE_MPCI, qzmp::DEV_ARCH_WB2, 0, intId});
        scripts[intId].uuid = std::move(uuid);
        scripts[intId].sbdfText = std::move(sbdfText);
        return *this;
    }

    qzmp::QzmpReturn initState = qzmp::QZMP_OK;
    qzmp::QzmpReturn listState = qzmp::QZMP_OK;
    QzmlReturn addChildCode = QZML_SUCCESS;
    std::vector<qzmp::DevCuid> keys;
    std::map<uint64_t, DeviceScript> scripts;
    qzmp::Sv<std::string> driverVersion = qzmp::Sv<std::string>::ok("1.2.3");
    std::map<uint32_t, qzmp::Sv<std::string>> processes;
    std::atomic<int> initCalls{0};
    std::atomic<int> listCalls{0};
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeDevice>> built;
};

// Every initialisation of the test gets the one fake; the default backend is
// back and no library is left when the test ends.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<FakeBackend>();
        qzml::setLibraryBackendFactory([this] {
            ++backendsMade;
            return std::static_pointer_cast<qzml::LibraryBackend>(backend);
        });
    }
    void TearDown() override {
        qzml::setLibraryBackendFactory(nullptr);
        EXPECT_EQ(qzml::lockLiveLibrary(), nullptr) << "a test left a library handle open";
    }

    std::shared_ptr<FakeBackend> backend;
    std::atomic<int> backendsMade{0};
};

using LogCapture = qztest::LogCapture;

}  // namespace fakebackend
