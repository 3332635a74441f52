// The process-wide library and System handles that a successful Init keeps.
#pragma once

#include "include/qzml.h"

namespace qzbind::qzml::detail {

QzmlLibrary* libraryHandle();
QzmlSystem* systemHandle();

}  // namespace qzbind::qzml::detail
