/*
 * Compiles qzml.h as strict C11 and measures every record with the C
 * compiler, so that header_test can compare the C and the C++ layouts.
 */
#include "qzml.h"

#include "tests/include/layout_entry.h"

#include <string.h>

#define QZ_RECORD(T, n) {#T, "", 0, (n), 0, sizeof(T)},
#define QZ_FIELD(T, f, off, n) {#T, #f, (off), (n), offsetof(T, f), sizeof(((T *)0)->f)},
const QzLayoutEntry qzHeaderLayoutC[] = {
#include "tests/include/layout.def"
};
#undef QZ_RECORD
#undef QZ_FIELD
const size_t qzHeaderLayoutCCount = sizeof qzHeaderLayoutC / sizeof qzHeaderLayoutC[0];

/* The word of a property record whose one field has all its bits set. */
#define QZ_BIT(f, first, width) \
    static uint64_t qzPropertyBit_##f(void) { \
        QzmlDeviceProperty p; \
        uint64_t word; \
        memset(&p, 0, sizeof p); \
        p.bits.f = (1u << (width)) - 1u; \
        memcpy(&word, &p, sizeof word); \
        return word; \
    }
#include "tests/include/property_bits.def"
#undef QZ_BIT

size_t qzHeaderPropertyBitsC(QzBitEntry *out, size_t capacity) {
    size_t n = 0;
#define QZ_BIT(f, first, width) \
    if (n < capacity) { \
        out[n].field = #f; \
        out[n].wanted = ((UINT64_C(1) << (width)) - 1u) << (first); \
        out[n].value = qzPropertyBit_##f(); \
    } \
    ++n;
#include "tests/include/property_bits.def"
#undef QZ_BIT
    return n;
}
