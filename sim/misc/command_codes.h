// The codes of the simulated misc node's command frames: the protocol-1
// interface ids its models list and answer, by what each interface carries,
// and the driver statuses they answer in a frame's status word (and the one a
// measurement reply carries in its data).
#pragma once

#include <cstdint>

namespace qzsim::intf {

// GPU status, processes and resets.
inline constexpr uint16_t kGpuStatus = 2;
inline constexpr uint16_t kResetGpu = 29;
inline constexpr uint16_t kProcessUtil = 30;
inline constexpr uint16_t kResetHwErrorCounters = 44;
inline constexpr uint16_t kResetDevice = 50;

// Memory.
inline constexpr uint16_t kMemoryUsage = 3;
inline constexpr uint16_t kProcessMemory = 4;
inline constexpr uint16_t kMemoryConfig = 57;
inline constexpr uint16_t kMemoryTemperature = 63;
inline constexpr uint16_t kMemoryEdc = 64;

// PCIe.
inline constexpr uint16_t kPciConfig = 6;
inline constexpr uint16_t kP2pStatus = 7;
inline constexpr uint16_t kStartPcieMeasurement = 26;
inline constexpr uint16_t kReadPcieMeasurement = 27;
inline constexpr uint16_t kStopPcieMeasurement = 28;
inline constexpr uint16_t kPcieSlot = 31;
inline constexpr uint16_t kPcieReplayCounter = 35;

// Identity.
inline constexpr uint16_t kDescription = 8;
inline constexpr uint16_t kInfoRom = 32;
inline constexpr uint16_t kSmcFirmwareVersion = 52;
inline constexpr uint16_t kDeviceName = 71;

// Partitioning.
inline constexpr uint16_t kMpcProfiles = 9;
inline constexpr uint16_t kMpcConfigurations = 10;
inline constexpr uint16_t kMpcInstances = 11;
inline constexpr uint16_t kSetMpcConfiguration = 12;
inline constexpr uint16_t kMpcParent = 13;
inline constexpr uint16_t kMpcProfile = 14;
inline constexpr uint16_t kSetMpcSwitch = 15;
inline constexpr uint16_t kMpcConfiguration = 16;

// Device-to-device links.
inline constexpr uint16_t kLinkSpec = 17;
inline constexpr uint16_t kLinkCapStatus = 18;
inline constexpr uint16_t kLinkState = 19;
inline constexpr uint16_t kLinkErrorCounter = 20;
inline constexpr uint16_t kResetLinkErrorCounters = 21;
inline constexpr uint16_t kLinkLayouts = 22;
inline constexpr uint16_t kLinkRemoteDevice = 23;
inline constexpr uint16_t kLinkShortestPaths = 24;
inline constexpr uint16_t kStartLinkMeasurement = 36;
inline constexpr uint16_t kReadLinkMeasurement = 37;
inline constexpr uint16_t kStopLinkMeasurement = 38;
inline constexpr uint16_t kLinkSerdesStatus = 39;

// Virtual GPUs.
inline constexpr uint16_t kVgpuUtil = 33;
inline constexpr uint16_t kVgpuMemory = 34;

// ECC.
inline constexpr uint16_t kRetiredPageCounts = 45;
inline constexpr uint16_t kRetiredPages = 46;
inline constexpr uint16_t kPendingPages = 47;
inline constexpr uint16_t kEccMode = 48;
inline constexpr uint16_t kSetEccMode = 49;
inline constexpr uint16_t kEccErrors = 69;
inline constexpr uint16_t kClearEccErrors = 70;

// Clocks, fans, power and thermal readings.
inline constexpr uint16_t kClock = 51;
inline constexpr uint16_t kFanCount = 53;
inline constexpr uint16_t kFanSpeed = 54;
inline constexpr uint16_t kPower = 55;
inline constexpr uint16_t kTemperature = 56;
inline constexpr uint16_t kVoltage = 65;
inline constexpr uint16_t kTemperatureLimits = 66;
inline constexpr uint16_t kPstate = 67;
inline constexpr uint16_t kSetPstate = 68;
inline constexpr uint16_t kPowerLimit = 72;

// Capabilities.
inline constexpr uint16_t kGpuCapabilities = 60;

}  // namespace qzsim::intf

namespace qzsim::status {

// kNotSupported: the interface or version is not listed, or has no handler;
// kNotFound: no such object (a virtual GPU, or a model no longer there).
inline constexpr uint32_t kOk = 0, kInvalidArgument = 1, kNotSupported = 2, kNotFound = 12;

// In a measurement's reply: the id is unknown, stopped or of another link.
inline constexpr uint32_t kMeasurementBadId = 3;

}  // namespace qzsim::status
