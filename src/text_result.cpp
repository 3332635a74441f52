/*
 * Copies texts into caller buffers, running every test before the first write and leaving the
 * terminating NUL to the clearing step, since the copy itself moves only the characters.
 */
#include "src/text_result.h"

#include <cstring>

namespace qzml {

QzmlReturn copyTextSigned(QzmlReturn code, const std::string &text, char *buffer, int32_t length) {
    if (code != QZML_SUCCESS) return code;
    if (text.empty()) return QZML_ERROR_UNKNOWN;
    // Compared as 64-bit signed numbers, so a negative length is refused here and never reaches
    // the size_t cast below, where it would become huge.
    if (static_cast<int64_t>(length) <= static_cast<int64_t>(text.size())) return QZML_ERROR_INSUFFICIENT_SIZE;
    std::memset(buffer, 0, static_cast<size_t>(length));
    std::memcpy(buffer, text.data(), text.size());
    return QZML_SUCCESS;
}

QzmlReturn copyTextUnsigned(QzmlReturn code, const std::string &text, char *buffer, uint32_t length) {
    if (code != QZML_SUCCESS) return code;
    // Widened before adding 1 so that the sum cannot wrap. A length of 0 is refused even for an
    // empty text.
    if (static_cast<uint64_t>(text.size()) + 1 > length) return QZML_ERROR_INSUFFICIENT_SIZE;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, text.data(), text.size());
    return QZML_SUCCESS;
}

QzmlReturn copyWideText(QzmlReturn code, const std::wstring &text, wchar_t *buffer, int32_t length) {
    if (code != QZML_SUCCESS) return code;
    if (text.empty()) return QZML_ERROR_UNKNOWN;
    if (static_cast<int64_t>(length) <= static_cast<int64_t>(text.size())) return QZML_ERROR_INSUFFICIENT_SIZE;
    // length counts characters, so both byte counts are scaled by sizeof(wchar_t). A text of 9
    // characters needs a length of 10.
    std::memset(buffer, 0, static_cast<size_t>(length) * sizeof(wchar_t));
    std::memcpy(buffer, text.data(), text.size() * sizeof(wchar_t));
    return QZML_SUCCESS;
}

}  // namespace qzml
