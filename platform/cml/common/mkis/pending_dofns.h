// The definitions of the do-functions a protocol's pending list names: their
// commands are not built yet, so each answers "not supported" and sends
// nothing.  A protocol expands its list with
//   MKIS_PENDING_DOFN(accessor class, do-function, passing, parameter type, result type)
// where the passing is NONE (no parameter), CREF (by const reference) or VALUE.
#pragma once

#include "platform/cml/common/state.h"

#define MKIS_PENDING_DOFN_NONE(CLASS, DOFN, PT, RT) \
    Sv<RT> CLASS::DOFN() { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_PENDING_DOFN_CREF(CLASS, DOFN, PT, RT) \
    Sv<RT> CLASS::DOFN(const PT &) { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_PENDING_DOFN_VALUE(CLASS, DOFN, PT, RT) \
    Sv<RT> CLASS::DOFN(PT) { return Sv<RT>(QZMP_NOT_SUPPORTED); }
#define MKIS_PENDING_DOFN(CLASS, DOFN, PK, PT, RT) MKIS_PENDING_DOFN_##PK(CLASS, DOFN, PT, RT)
