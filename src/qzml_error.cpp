// qzmlErrorString: the fixed English text of every return code.
#include <map>

#include "include/qzml.h"
#include "src/capi.h"

// The map is built on the first call and kept, and its texts are literals, so the returned pointer
// stays valid and must not be freed. Codes without an entry read like 999.
const char *qzml::capi::qzmlErrorString(QzmlReturn result) {
    static const std::map<int32_t, const char *> kTexts = {
        {0, "Success"},           {1, "Driver Not Loaded"}, {2, "Access to the driver failed"},
        {3, "Invalid Argument"},  {4, "Not Supported"},     {5, "Insufficient Permissions"},
        {6, "Insufficient Size"}, {7, "Not Found"},         {8, "Insufficient Memory"},
        {9, "Driver too old"},    {10, "Driver too new"},   {999, "Unknown Error"},
    };
    auto it = kTexts.find(static_cast<int32_t>(result));
    return it != kTexts.end() ? it->second : "Unknown Error";
}
