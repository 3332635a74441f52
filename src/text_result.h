// How the C functions hand text results to the caller's buffer.  Every rule
// tests the operation's code first: a failure is returned as it is and the
// buffer is not touched.  A text that fits is copied over a buffer zeroed
// across the whole given length; one that does not gives 6 and leaves the
// buffer as it was.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"

namespace qzml {

// Identity texts (int lengths): an empty text gives 999; the length is taken
// as a signed number and must be greater than the text's length.
QzmlReturn copyTextSigned(QzmlReturn code, const std::string &text, char *buffer, int32_t length);

// Host texts, paths, versions, serial numbers (unsigned lengths): the text's
// length plus one must not exceed the length; an empty text is copied.
QzmlReturn copyTextUnsigned(QzmlReturn code, const std::string &text, char *buffer, uint32_t length);

// Wide texts: the length counts characters of 4 bytes; an empty text gives
// 999; the length must be greater than the number of characters.
QzmlReturn copyWideText(QzmlReturn code, const std::wstring &text, wchar_t *buffer, int32_t length);

// The UUID of the physical GPU behind a mediated virtual GPU: other device
// types give 4; `parentKey(&code)` yields the parent's UUID text, and a code
// other than 0 from it is returned; the text is copied as copyTextUnsigned does.
template <typename ParentKey>
QzmlReturn copyParentUuid(uint32_t deviceType, ParentKey &&parentKey, char *buffer, uint32_t length) {
    if (deviceType != qzmp::DEV_TYPE_MDEV) return QZML_ERROR_NOT_SUPPORTED;
    QzmlReturn code = QZML_SUCCESS;
    std::string text = std::forward<ParentKey>(parentKey)(&code);
    return copyTextUnsigned(code, text, buffer, length);
}

}  // namespace qzml
