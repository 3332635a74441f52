#include "platform/cml/common/dev_cuid.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qzmp {

namespace {

// The fields of `text` cut at every separator (one at the very end adds no
// empty field), as views into `text`: the first `max` of them are stored, and
// the count goes on past `max`.
size_t cutViews(std::string_view text, char sep, std::string_view *out, size_t max) {
    size_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != sep) continue;
        if (n < max) out[n] = text.substr(start, i - start);
        ++n;
        start = i + 1;
    }
    if (start < text.size()) {
        if (n < max) out[n] = text.substr(start);
        ++n;
    }
    return n;
}

// Base-16 conversion as the C library does it: leading blanks and a 0x prefix
// are taken, the first non-digit ends the number.
uint64_t laxHex(const std::string &piece) { return std::strtoull(piece.c_str(), nullptr, 16); }

// The same for a field of at most eight characters.
uint64_t laxHex(std::string_view piece) {
    char text[9] = {};
    piece.copy(text, std::min(piece.size(), sizeof text - 1));
    return std::strtoull(text, nullptr, 16);
}

const char *typeName(uint32_t t) {
    static const char *const kNames[] = {"UNKN", "PHY", "MPCP", "MPCI", "MDEV", "GDEV"};
    return t < 6 ? kNames[t] : "UNKN";
}

const char *archName(uint32_t a) {
    static const char *const kNames[] = {"UNKN", "LORM", "WB1", "WB2", "JD1"};
    return a < 5 ? kNames[a] : "UNKN";
}

}  // namespace

uint64_t hashDevCuid(const DevCuid &c) {
    int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(c.type) + static_cast<uint32_t>(c.arch));
    return static_cast<uint64_t>(static_cast<int64_t>(sum)) + c.sbdf + c.intId;
}

uint64_t makeSbdf(uint32_t domain, uint32_t bus, uint32_t device, uint8_t function) {
    return static_cast<uint64_t>(domain) << 32 | static_cast<uint64_t>(bus & 0xff) << 16 |
           static_cast<uint64_t>(device & 0xff) << 8 | function;
}

std::string sbdfToString(uint64_t sbdf) {
    // "%04x:%02x:%02x.%x", written out by hand: it is made for every device
    // at every start-up.
    static const char kHex[] = "0123456789abcdef";
    char buf[24];
    char *p = buf;
    const auto domain = static_cast<uint32_t>(sbdf >> 32);
    int digits = 8;
    while (digits > 4 && (domain >> ((digits - 1) * 4) & 0xf) == 0) --digits;
    for (int i = digits - 1; i >= 0; --i) *p++ = kHex[domain >> (i * 4) & 0xf];
    const auto twoDigits = [&p](unsigned v) {
        *p++ = kHex[v >> 4 & 0xf];
        *p++ = kHex[v & 0xf];
    };
    *p++ = ':';
    twoDigits(static_cast<unsigned>(sbdf >> 16 & 0xff));
    *p++ = ':';
    twoDigits(static_cast<unsigned>(sbdf >> 8 & 0xff));
    *p++ = '.';
    const auto function = static_cast<unsigned>(sbdf & 0xff);
    if (function > 0xf) *p++ = kHex[function >> 4];
    *p++ = kHex[function & 0xf];
    return std::string(buf, p);
}

Sv<uint64_t> parseSbdf(const std::string &text) {
    // Made for every device at every start-up: the fields are views.
    Sv<uint64_t> fail(QZMP_FAILURE, 0);
    std::string_view fields[3];
    if (cutViews(text, ':', fields, 3) != 3) return fail;
    if (fields[0].size() > 8 || fields[1].size() != 2) return fail;
    std::string_view parts[2];
    if (cutViews(fields[2], '.', parts, 2) != 2 || parts[0].size() != 2 || parts[1].size() != 1) return fail;
    return Sv<uint64_t>(QZMP_OK,
                        makeSbdf(static_cast<uint32_t>(laxHex(fields[0])), static_cast<uint32_t>(laxHex(fields[1])),
                                 static_cast<uint32_t>(laxHex(parts[0])), static_cast<uint8_t>(laxHex(parts[1]))));
}

std::string uuidToString(const uint8_t *b) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0xf]);
        if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
    }
    return out;
}

std::string uuidToString(const std::array<uint8_t, 16> &bytes) { return uuidToString(bytes.data()); }

std::string devCuidToString(const DevCuid &c) {
    return sbdfToString(c.sbdf) + "-" + archName(c.arch) + "-" + typeName(c.type) + "-int" + std::to_string(c.intId);
}

Sv<std::pair<uint64_t, uint64_t>> parseU64Pair(const std::string &text) {
    Sv<std::pair<uint64_t, uint64_t>> fail(QZMP_FAILURE, {0, 0});
    std::string_view f[5];
    if (cutViews(text, '-', f, 5) != 5) return fail;
    const std::string first = std::string(f[0]).append(f[1]).append(f[2]);
    const std::string second = std::string(f[3]).append(f[4]);
    if (first.size() != 16 || second.size() != 16) return fail;
    return Sv<std::pair<uint64_t, uint64_t>>(QZMP_OK, {laxHex(first), laxHex(second)});
}

}  // namespace qzmp
