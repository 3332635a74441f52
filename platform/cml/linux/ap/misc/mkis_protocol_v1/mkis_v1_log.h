// The error lines of the protocol-1 commands. The commands are split into
// files by group, but they are members of the one accessor: every line they
// log names the accessor as its source, as the transport's lines do.
#pragma once

#include "sdk/log.h"

#define MKIS_V1_SOURCE "misc_kernel_accessor_v1.cpp"

// An error line of the do-function in which it stands.
#define MKIS_V1_LOGE QZ_LOG_AT(MKIS_V1_SOURCE, __LINE__, __func__, ::qzsdk::LOG_ERROR)

// An error line that names the do-function `FN`, where a helper logs for it.
#define MKIS_V1_LOGE_FOR(FN) QZ_LOG_AT(MKIS_V1_SOURCE, __LINE__, (FN), ::qzsdk::LOG_ERROR)
