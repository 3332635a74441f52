// The host-wide questions of the C interface: driver version and process names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "include/qzml.h"

namespace qzml {

class LibraryBackend;

class System {
public:
    // Keeps a weak reference only: the System never keeps the backend alive.
    explicit System(const std::shared_ptr<LibraryBackend> &deviceManager);

    std::string getDriverVersion(QzmlReturn *code) const;
    std::string getProcessName(uint32_t pid, QzmlReturn *code) const;

private:
    std::weak_ptr<LibraryBackend> deviceManager_;
};

}  // namespace qzml
