// The metric parser and the chips' parsers, as the installed header declares them.
#pragma once

#include "include/qzml/pfm/metric_parser.h"
