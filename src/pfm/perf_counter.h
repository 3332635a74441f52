// Record types of the counter tables: a sample layout (region) and one counter inside it,
// with the engine's other value types in the installed header.
#pragma once

#include "include/qzml/pfm/types.h"
