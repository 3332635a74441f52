/*
 * One measured line of layout.def, shared by the C and the C++ side of
 * header_test.
 */
#ifndef QZ_TESTS_HEADER_LAYOUT_ENTRY_H
#define QZ_TESTS_HEADER_LAYOUT_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzLayoutEntry {
    const char *record;
    const char *field; /* empty for the record itself */
    size_t wantedOffset;
    size_t wantedSize;
    size_t offset; /* as the compiler lays it out */
    size_t size;
} QzLayoutEntry;

typedef struct QzBitEntry {
    const char *field;
    uint64_t wanted; /* the field's bits within the word */
    uint64_t value;  /* the word with every bit of the field set */
} QzBitEntry;

/* The same tables measured by the C compiler (header_c.c). */
extern const QzLayoutEntry qzHeaderLayoutC[];
extern const size_t qzHeaderLayoutCCount;
/* Fills at most capacity entries and returns the number of fields. */
size_t qzHeaderPropertyBitsC(QzBitEntry *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* QZ_TESTS_HEADER_LAYOUT_ENTRY_H */
