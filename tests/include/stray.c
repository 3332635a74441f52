/*
 * A shared library that breaks every export rule, to show that
 * check_exports.sh reports each break.
 */
#include "qzml.h"

QZML_API const char *qzmlErrorString(QzmlReturn result) {
    (void)result;
    return "";
}

QZML_API int qzmlStrayFunction(void);
QZML_API int qzmlStrayFunction(void) { return 1; }

QZML_API int strayHelper(void);
QZML_API int strayHelper(void) { return 2; }

__attribute__((visibility("hidden"))) int qzmlHiddenFunction(void);
__attribute__((visibility("hidden"))) int qzmlHiddenFunction(void) { return 3; }
