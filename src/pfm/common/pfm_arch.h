// Chip dispatch, as the installed header declares it.
#pragma once

#include "include/qzml/pfm/arch.h"
