// The platform's two state vocabularies and their stated-value families.
#pragma once

#include <cstdint>

#include "sdk/stated_value.h"

namespace qzmp {

// State of every platform result.
enum QzmpReturn : uint32_t {
    QZMP_OK = 0,
    QZMP_FAILURE = 1,
    QZMP_DRIVER_NOT_LOADED = 2,
    QZMP_DRIVER_TOO_NEW = 3,
    QZMP_DRIVER_TOO_OLD = 4,
    QZMP_NOT_INITIALIZED = 5,
    QZMP_NOT_SUPPORTED = 6,
    QZMP_NOT_FOUND = 7,
    QZMP_FILE_READ_FAILED = 8,
    QZMP_INVALID_ARGUMENT = 9,
    QZMP_DRIVER_ACCESS_FAILED = 10,
    // The driver answered a command with its own access-failure status.
    QZMP_DRIVER_REPORTED_ACCESS_FAILURE = 11,
    QZMP_INSUFFICIENT_SIZE = 12,
    QZMP_INSUFFICIENT_MEMORY = 13,
    QZMP_TIMEOUT = 14,
    QZMP_NO_PERMISSION = 15,
    QZMP_IN_USE = 16,
};

// State of the kernel interface service.
enum MkisError : uint32_t {
    MKIS_OK = 0,
    MKIS_FAILURE = 1,
    MKIS_RESERVED = 2,
    MKIS_NOT_OFFERED = 3,
    MKIS_DRIVER_TOO_NEW = 4,
    MKIS_DRIVER_TOO_OLD = 5,
};

// Platform result: an unfilled one means "not supported".
template <typename T>
using Sv = qzsdk::StatedValue<QzmpReturn, T, QZMP_NOT_SUPPORTED, QZMP_OK>;

// Kernel-interface result: an unfilled one means "failure".
template <typename T>
using MkisSv = qzsdk::StatedValue<MkisError, T, MKIS_FAILURE, MKIS_OK>;

constexpr QzmpReturn mkisErrorToQzmp(uint32_t e) {
    switch (e) {
    case MKIS_OK: return QZMP_OK;
    case MKIS_NOT_OFFERED: return QZMP_NOT_SUPPORTED;
    case MKIS_DRIVER_TOO_NEW: return QZMP_DRIVER_TOO_NEW;
    case MKIS_DRIVER_TOO_OLD: return QZMP_DRIVER_TOO_OLD;
    default: return QZMP_FAILURE;
    }
}

}  // namespace qzmp
