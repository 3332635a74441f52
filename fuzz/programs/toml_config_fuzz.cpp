// The toolkit configuration file as both programs read it at start: any bytes are
// either refused with an error or give a record; reading the same document twice
// gives the same record, and the debug dump of a record always forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    auto doc = qztk::config::parseDocument(content);
    if (!doc) {
        if (doc.error().text().empty()) std::abort();
        return 0;
    }
    auto first = qztk::config::getConfigFrom(doc->get());
    auto again = qztk::config::loadConfigFrom(content);
    if (first.ok() != again.ok()) std::abort();
    if (!first) {
        if (first.error().text() != again.error().text()) std::abort();
        return 0;
    }
    if (qztk::config::recordText(*first) != qztk::config::recordText(*again)) std::abort();
    // The readers of the two programs' own tables never fail.
    (void)qztk::config::getScalableGPUManagerCLIConfigFrom(doc->get());
    (void)qztk::config::getVirtualGPUManagerCLIConfigFrom(doc->get());
    return 0;
}
