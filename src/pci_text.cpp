#include "src/pci_text.h"

#include <cstring>

#include "sdk/log.h"

namespace qzml {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Counts hex digits from p; returns how many.
size_t hexRun(const char *p) {
    size_t n = 0;
    while (isHex(p[n])) ++n;
    return n;
}

}  // namespace

bool checkSbdfFormat(const char *text) {
    if (text == nullptr) return false;
    const char *p = text;
    size_t n = hexRun(p);
    if (n < 4 || n > 8) return false;
    p += n;
    if (*p++ != ':') return false;
    if (hexRun(p) != 2) return false;
    p += 2;
    if (*p++ != ':') return false;
    if (hexRun(p) != 2) return false;
    p += 2;
    if (*p++ != '.') return false;
    if (hexRun(p) != 1) return false;
    p += 1;
    return *p == '\0';
}

bool formatOutputPciStr(std::string &text) {
    if (!checkSbdfFormat(text.c_str())) {
        QZ_LOGE << "pciSbdf " << text << " not conform to the standard format";
        return false;
    }
    size_t domainLen = text.find(':');
    text.insert(0, 8 - domainLen, '0');
    return true;
}

uint64_t pciSbdfToUint64(const std::string &text) {
    if (!checkSbdfFormat(text.c_str())) return 0;
    // Fields are taken as signed 32-bit numbers: a domain above 7FFFFFFF does not convert.
    // The address is the text up to its first NUL, as the format check saw it.
    uint64_t fields[4] = {0, 0, 0, 0};
    size_t f = 0;
    for (const char *p = text.c_str(); *p != '\0'; ++p) {
        const char c = *p;
        if (c == ':' || c == '.') {
            ++f;
            continue;
        }
        fields[f] = fields[f] * 16 + static_cast<uint64_t>(hexValue(c));
    }
    if (fields[0] > 0x7FFFFFFFULL) {
        QZ_LOGE << "Convert " << text << " to uint64 failed";
        return 0;
    }
    return fields[0] << 32 | (fields[1] & 0xFF) << 16 | (fields[2] & 0xFF) << 8 | (fields[3] & 0xFF);
}

}  // namespace qzml
