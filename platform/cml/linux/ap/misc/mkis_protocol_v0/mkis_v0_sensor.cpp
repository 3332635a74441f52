// Sensor readings that the board's controller answers through the mailbox:
// fans, clocks, voltage, power, GPU and memory temperatures and the
// temperature limits.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the controller accessor's source, as all mailbox queries do.
#define SMC_LOGE QZ_LOG_AT("misc_smc_kernel_accessor.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)

namespace qzmp::linux_ {

namespace {

// Written into reply fields before some queries. As it is not 0, a status word that the controller
// leaves untouched fails the check instead of passing as success.
constexpr uint32_t kPreset = 0xFFFFFFFFu;

// Fan count: status, number of fans.
constexpr size_t kFanCountStatus = 0;
constexpr size_t kFanCountValue = 4;
// Clock: type, status, u64 hertz.
constexpr size_t kClockType = 0;
constexpr size_t kClockStatus = 4;
constexpr size_t kClockValue = 8;
// Fan speed: index, speed, status.
constexpr size_t kRpmIndex = 0;
constexpr size_t kRpmValue = 4;
// The status is the last word here but the first in the duty record below, so the offsets of the
// two fan records cannot be shared.
constexpr size_t kRpmStatus = 8;
// Fan duty: status, index, current and maximum duty.
constexpr size_t kDutyStatus = 0;
constexpr size_t kDutyIndex = 4;
constexpr size_t kDutyCurrent = 8;
constexpr size_t kDutyMax = 12;
// Voltage, power and temperature: type, reading, status.
constexpr size_t kReadType = 0;
constexpr size_t kReadValue = 4;
constexpr size_t kReadStatus = 8;
// Memory temperature: status, then groups of four readings.
constexpr size_t kMemTempStatus = 0;
// The groups start at 8, leaving bytes 4 to 7 after the status unread.
constexpr size_t kMemTempGroups = 8;
constexpr size_t kMemTempGroupBytes = 16;
constexpr uint32_t kMemTempGroupsWb1 = 8;
// With 12 groups the last reading lies at 8 + 16 * 11 + 12 = 196, so the payload must reach byte
// 200; the 8 groups of WB1 end at byte 136.
constexpr uint32_t kMemTempGroupsWb2 = 12;
// Temperature limits: the request word and the two limits.
constexpr size_t kLimitRequest = 8;
// Sent in the same payload that brings back the limits: the request word is at 8, the answers at
// 24 and 28.
constexpr uint32_t kLimitRequestValue = 2;
constexpr size_t kLimitFirst = 24;
constexpr size_t kLimitSecond = 28;

// Fan speed kinds of the query.
constexpr uint32_t kFanKindPercent = 0;
constexpr uint32_t kFanKindRpm = 1;

// Reinterprets the bits and converts nothing: 0x42C80000 becomes 100.0, where a static_cast would
// give about 1.12e9.
float floatOf(uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace

Sv<uint32_t> MiscKernelAccessorV0::doQueryFanChnlCountV0() {
    IpcGetFanEntryInfoCmdV0::Payload p;
    // The command holds a reference to the payload, not a copy. The fields written below through p
    // are therefore what is sent, the reply is read from p as well, and p has to outlive the call.
    IpcGetFanEntryInfoCmdV0 c{p};
    putU32(p.data(), kFanCountStatus, kPreset);
    putU32(p.data(), kFanCountValue, kPreset);
    // Two layers can fail: a mailbox error is handed on with its own code here, while a refusal by
    // the controller shows in the status word checked next.
    if (const int r = cmd(c, miscFd_); r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    if (getU32(p.data(), kFanCountStatus) != 0) {
        SMC_LOGE << "getFanCountV0() status check failed!";
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(p.data(), kFanCountValue));
}

Sv<uint64_t> MiscKernelAccessorV0::doQueryClockV0(const QueryClockParam &param) {
    IpcGetFreqCmdV0::Payload p;
    IpcGetFreqCmdV0 c{p};
    putU32(p.data(), kClockType, param.domain);
    if (const int r = cmd(c, miscFd_); r != 0) return Sv<uint64_t>(static_cast<QzmpReturn>(r), 0);
    if (getU32(p.data(), kClockStatus) != 0) {
        SMC_LOGE << "clock type = " << param.domain << " status check failure!";
        // A bad status is a plain failure for clocks, whereas the fan and power queries answer
        // "not supported"; callers can tell these apart.
        return Sv<uint64_t>(QZMP_FAILURE, 0);
    }
    // The reading is passed on in hertz, unscaled and in its full 64 bits.
    return Sv<uint64_t>(QZMP_OK, getU64(p.data(), kClockValue));
}

namespace {

// A free function, not a member, so it reaches the mailbox through the accessor's cmd() and
// getFd(). The fan index is an input, and the speed and status are preset.
Sv<uint32_t> queryFanRpmV0(MiscKernelAccessorV0 &acc, uint32_t fan) {
    IpcGetFanSpeedCmdV0::Payload p;
    IpcGetFanSpeedCmdV0 c{p};
    putU32(p.data(), kRpmIndex, fan);
    putU32(p.data(), kRpmValue, kPreset);
    putU32(p.data(), kRpmStatus, kPreset);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    if (getU32(p.data(), kRpmStatus) != 0) {
        SMC_LOGE << "getFanRpmV0() status check failed!";
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(p.data(), kRpmValue));
}

// The controller reports a duty and its maximum, not a percentage, so the percentage is worked out
// here from the two.
Sv<uint32_t> queryFanSpeedPercentV0(MiscKernelAccessorV0 &acc, uint32_t fan) {
    IpcGetFanDutyCmdV0::Payload p;
    IpcGetFanDutyCmdV0 c{p};
    putU32(p.data(), kDutyStatus, kPreset);
    putU32(p.data(), kDutyIndex, fan);
    putU32(p.data(), kDutyCurrent, kPreset);
    putU32(p.data(), kDutyMax, kPreset);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    const uint32_t status = getU32(p.data(), kDutyStatus);
    const uint32_t maxDuty = getU32(p.data(), kDutyMax);
    // The maximum is the divisor below, so a zero is refused together with a bad status; both
    // values are logged to show which of them caused it.
    if (status != 0 || maxDuty == 0) {
        SMC_LOGE << "getFanSpeedV0() status check fail, status = " << status << " maxDuty = " << maxDuty;
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    // Multiplying before the integer division keeps the precision: 50 of 255 gives 5000 / 255 =
    // 19, while dividing first would give 0. The fraction is dropped, not rounded.
    return Sv<uint32_t>(QZMP_OK, getU32(p.data(), kDutyCurrent) * 100u / maxDuty);
}

}  // namespace

// The kind selects both the mailbox command and the unit of the result, a percentage or a speed.
// An unknown kind is refused before anything is sent.
Sv<uint32_t> MiscKernelAccessorV0::doQueryFanSpeedV0(const QueryFanSpeedParam &param) {
    switch (param.kind) {
    case kFanKindPercent: return queryFanSpeedPercentV0(*this, param.fanIndex);
    case kFanKindRpm: return queryFanRpmV0(*this, param.fanIndex);
    default: return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
}

namespace {

// This version of the command returns the voltage as an integer, which is converted by value to
// float.
Sv<float> queryVoltageV0(MiscKernelAccessorV0 &acc, uint32_t type) {
    IpcGetGpuVoltCmdV0::Payload p;
    IpcGetGpuVoltCmdV0 c{p};
    putU32(p.data(), kReadType, type);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<float>(static_cast<QzmpReturn>(r), 0.0f);
    if (getU32(p.data(), kReadStatus) != 0) {
        SMC_LOGE << "queryVoltageV0(): type = " << type << " status check failure!";
        return Sv<float>(QZMP_FAILURE, 0.0f);
    }
    return Sv<float>(QZMP_OK, static_cast<float>(getU32(p.data(), kReadValue)));
}

// Same offsets as version 0, but the reading is the bit pattern of a float. Decoding it with the
// conversion of version 0 would give a huge, meaningless number.
Sv<float> queryVoltageV1(MiscKernelAccessorV0 &acc, uint32_t type) {
    IpcGetGpuVoltCmdV1::Payload p;
    IpcGetGpuVoltCmdV1 c{p};
    putU32(p.data(), kReadType, type);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<float>(static_cast<QzmpReturn>(r), 0.0f);
    if (getU32(p.data(), kReadStatus) != 0) {
        SMC_LOGE << "queryVoltageV1(): type = " << type << " status check failure!";
        return Sv<float>(QZMP_FAILURE, 0.0f);
    }
    return Sv<float>(QZMP_OK, floatOf(getU32(p.data(), kReadValue)));
}

}  // namespace

// The architecture decides which command is sent, and with it how the reading is decoded. A device
// that is not listed gets "not supported" without any mailbox traffic; a new architecture needs
// its case here.
Sv<float> MiscKernelAccessorV0::doQueryVoltageV0(const QueryVoltageParam &param) {
    switch (getDevArch()) {
    case DEV_ARCH_LORM: return queryVoltageV0(*this, param.domain);
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2: return queryVoltageV1(*this, param.domain);
    default: return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    }
}

Sv<uint32_t> MiscKernelAccessorV0::doQueryPowerV0(const QueryPowerUsageParam &param) {
    IpcGetPowerCmdV0::Payload p;
    IpcGetPowerCmdV0 c{p};
    putU32(p.data(), kReadType, param.domain);
    if (const int r = cmd(c, miscFd_); r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    if (getU32(p.data(), kReadStatus) != 0) {
        SMC_LOGE << "getPowerUsageV0(): dm = " << static_cast<int32_t>(param.domain) << " status check failed!";
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    // The reading is returned as the controller gave it, with no scaling.
    return Sv<uint32_t>(QZMP_OK, getU32(p.data(), kReadValue));
}

Sv<uint32_t> MiscKernelAccessorV0::doQueryMemoryTemperatureV0() {
    // The architecture is settled before the mailbox is used, because the reply is read without a
    // group count: its length has to be known from the device.
    const uint32_t arch = getDevArch();
    uint32_t groups = 0;
    if (arch == DEV_ARCH_WB1)
        groups = kMemTempGroupsWb1;
    else if (arch == DEV_ARCH_WB2)
        groups = kMemTempGroupsWb2;
    else {
        SMC_LOGE << "device arch " << static_cast<int32_t>(arch) << " not support query memory temperature";
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    IpcGetMemoryTemperatureCmdV0::Payload p;
    IpcGetMemoryTemperatureCmdV0 c{p};
    if (const int r = cmd(c, miscFd_); r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    if (getU32(p.data(), kMemTempStatus) != 0) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    // The result is the highest of all readings, 32 on WB1 and 48 on WB2. Starting from 0 means
    // that readings of 0 never win, and a reply of nothing but zeros yields 0 with QZMP_OK.
    uint32_t hottest = 0;
    // Group 1, reading 2 is found at 8 + 16 * 1 + 4 * 2 = 32.
    for (uint32_t g = 0; g < groups; ++g)
        for (size_t k = 0; k < 4; ++k)
            hottest = std::max(hottest, getU32(p.data(), kMemTempGroups + kMemTempGroupBytes * g + 4 * k));
    return Sv<uint32_t>(QZMP_OK, hottest);
}

namespace {

// The reading is an integer taken over without scaling, in contrast to version 1, which divides by
// 1000.
Sv<float> queryTemperV0(MiscKernelAccessorV0 &acc, uint32_t sensor) {
    IpcGetTempCmdV0::Payload p;
    IpcGetTempCmdV0 c{p};
    putU32(p.data(), kReadType, sensor);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<float>(static_cast<QzmpReturn>(r), 0.0f);
    const uint32_t status = getU32(p.data(), kReadStatus);
    if (status != 0) {
        SMC_LOGE << "queryTemperV0(): type = " << sensor << ", status = " << status << " check failure!";
        return Sv<float>(QZMP_FAILURE, 0.0f);
    }
    return Sv<float>(QZMP_OK, static_cast<float>(getU32(p.data(), kReadValue)));
}

}  // namespace

namespace {

// The controller reports thousandths of a degree as a single-precision number.
Sv<float> queryTemperV1(MiscKernelAccessorV0 &acc, uint32_t sensor) {
    IpcGetTempCmdV1::Payload p;
    IpcGetTempCmdV1 c{p};
    putU32(p.data(), kReadType, sensor);
    if (const int r = acc.cmd(c, acc.getFd()); r != 0) return Sv<float>(static_cast<QzmpReturn>(r), 0.0f);
    const uint32_t status = getU32(p.data(), kReadStatus);
    if (status != 0) {
        SMC_LOGE << "getGpuTemperatureV1(): type = " << sensor << ", status = " << status << " check failure!";
        return Sv<float>(QZMP_FAILURE, 0.0f);
    }
    // A reading of 45500.0 comes out as 45.5. The bits must be turned into a float before the
    // division; dividing the raw word would corrupt the value.
    return Sv<float>(QZMP_OK, floatOf(getU32(p.data(), kReadValue)) / 1000.0f);
}

}  // namespace

// The same split as for the voltage: LORM uses the integer command, WB1 and WB2 the floating-point
// one, and anything else is refused without a request.
Sv<float> MiscKernelAccessorV0::doQueryTemperV0(const QueryTemperParam &param) {
    switch (getDevArch()) {
    case DEV_ARCH_LORM: return queryTemperV0(*this, param.sensor);
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2: return queryTemperV1(*this, param.sensor);
    default: return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    }
}

// The reply carries no status word: a delivered answer is taken as it stands.
Sv<TemperatureLimitInfo> MiscKernelAccessorV0::doQueryTemperatureLimitInfoV0() {
    IpcGetTemperatureLimitInfoV0::Payload p;
    IpcGetTemperatureLimitInfoV0 c{p};
    // The rest of the payload stays zero; this word is the request's single input.
    putU32(p.data(), kLimitRequest, kLimitRequestValue);
    if (const int r = cmd(c, miscFd_); r != 0) return Sv<TemperatureLimitInfo>(static_cast<QzmpReturn>(r));
    TemperatureLimitInfo t;
    // The order is crossed: the first limit in the reply, at 24, belongs to type 1 and the second,
    // at 28, to type 0. Lining up the numbers would swap the two thresholds.
    t.thresholdType1.set(getU32(p.data(), kLimitFirst));
    t.thresholdType0.set(getU32(p.data(), kLimitSecond));
    return Sv<TemperatureLimitInfo>(QZMP_OK, std::move(t));
}

}  // namespace qzmp::linux_
