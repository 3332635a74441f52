// Facts about the host rather than one device: the driver package version, the
// kernel driver's mode and process names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/state.h"

namespace qzmp {

// The driver's mode parameter as a number.  Mode 3 ("1") makes every PCIe GPU a
// guest GPU.
enum DriverMode : uint32_t {
    DRIVER_MODE_UNKNOWN = 0,    // any other text
    DRIVER_MODE_MINUS_ONE = 1,  // "-1"
    DRIVER_MODE_ZERO = 2,       // "0"
    DRIVER_MODE_GUEST = 3,      // "1"
};

class EnvironmentBase {
public:
    virtual Sv<std::string> getDriverVersion() = 0;
    virtual Sv<DriverMode> getDriverMode() = 0;
    virtual Sv<std::string> getProcessName(uint32_t pid) = 0;

protected:
    // Owners hold the concrete class through a shared pointer made for it.
    ~EnvironmentBase() = default;
};

namespace linux_ {

class StartUpAnswers;

class Environment final : public EnvironmentBase {
public:
    // `answers`: the start-up's, for an environment that one asks; the driver
    // mode is then read through them.
    explicit Environment(StartUpAnswers *answers = nullptr) : answers_(answers) {}

    Sv<std::string> getDriverVersion() override;
    Sv<DriverMode> getDriverMode() override;
    Sv<std::string> getProcessName(uint32_t pid) override;

    // The version after the first colon of the driver's procfs version file;
    // empty when the file gives none.
    std::string getDriverVersionFromFile();
    // Runs `program` (absolute path) with `argv` and returns the first output
    // piece (of at most 199 characters) that begins with `key`, or empty; empty
    // too when the program ran past the runner's bound and was ended.
    std::string runCommandGetValue(const std::string &program, const std::vector<std::string> &argv,
                                   const std::string &key);

private:
    StartUpAnswers *const answers_;
};

}  // namespace linux_
}  // namespace qzmp
