// The one library object of the process.
#pragma once

#include "include/qzml.h"

namespace qzml {

class Library {
public:
    // The log configuration belongs to the process, not to a library object.
    static QzmlReturn setLogConfiguration(const QzmlLogConfiguration &configuration);
    static QzmlReturn getLogConfiguration(QzmlLogConfiguration &configuration);
};

}  // namespace qzml
