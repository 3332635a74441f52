// An access point over fake kernel contexts on a simulated node whose video
// unit is off (the render node is not simulated).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cml/linux/ap/access_point.h"
#include "sim/node.h"
#include "tests/platform/cml/linux/ap/fake_contexts.h"
#include "tests/support/log_capture.h"

namespace aptest {

using namespace qzmp;
using qzmp::linux_::AccessPoint;

// Efuse words with values placed at given bits.
struct Fuses {
    EfuseData d;
    Fuses(uint32_t start, uint32_t words) {
        d.startBit = start;
        d.bitCount = words * 32;
        d.words.assign(words, 0);
    }
    Fuses &put(uint32_t bit, uint32_t width, uint64_t value) {
        for (uint32_t i = 0; i < width; ++i) {
            uint32_t rel = bit + i - d.startBit;
            if (value >> i & 1) d.words[rel / 32] |= 1u << (rel % 32);
        }
        return *this;
    }
};

// The identity fields of a wb1/wb2 chip: codes A 0x3E1, B 0xABC, C 0x123456789A.
inline EfuseData wbFuses() {
    Fuses f(2048, 32);
    f.put(2517, 11, 0x1B).put(2512, 1, 1).put(2504, 8, 0x40);
    f.put(2331, 5, 0x1F).put(2326, 5, 0x01).put(2314, 12, 0xABC).put(2272, 42, 0x123456789AULL);
    return f.d;
}

inline DevDesc driverDesc(const std::string &uuid) {
    DevDesc d;
    d.uuid = uuid;
    d.sbdf = "0000:3b:00.0";
    d.mpcCapable.set(true);
    d.gpuPath.set("/dev/qzgpu.0");
    d.renderPath.set("/dev/dri/renderD128");
    return d;
}

inline DevCuid cuidOf(DevType type, DevArch arch, uint64_t intId = 0, uint64_t sbdf = 0x3b0000) {
    DevCuid c;
    c.type = type;
    c.arch = arch;
    c.sbdf = sbdf;
    c.intId = intId;
    return c;
}

class ApFixture : public ::testing::Test {
protected:
    ApFixture() { node.disableVpu("1\n"); }

    std::unique_ptr<AccessPoint> make(const DevCuid &cuid) {
        return std::make_unique<AccessPoint>(cuid, ctx.factory());
    }

    FakeMisc &misc() { return *ctx.misc; }
    void serveDesc(const DevDesc &d) {
        misc().serve<linux_::QueryDevDesc>([d] { return Sv<DevDesc>::ok(d); });
    }
    void serveEfuse(const EfuseData &d) {
        misc().serve<linux_::QueryEfuseData>([d](const QueryEfuseDataParam &) { return Sv<EfuseData>::ok(d); });
    }
    void serveRtos(uint32_t version) {
        misc().serve<linux_::QuerySmcFwVersion>([version] {
            FwVersionMap m;
            m["rtos"].set(version);
            return Sv<FwVersionMap>::ok(m);
        });
    }

    qzsim::Node node;
    Contexts ctx;
    qztest::DebugLogCapture log;
};

}  // namespace aptest
