/*
 * qzml.h - C interface of the GPU management library libqzml.
 *
 * Every function returns a QzmlReturn.  Handles are opaque; a handle stays
 * valid only while a library handle is held.
 */
#ifndef QZML_H
#define QZML_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZML_API __attribute__((visibility("default")))
#else
#define QZML_API
#endif

/* ------------------------------------------------------------------------- */
/* Return codes                                                               */
/* ------------------------------------------------------------------------- */

typedef enum QzmlReturn {
    QZML_SUCCESS = 0,
    QZML_ERROR_DRIVER_NOT_LOADED = 1,
    QZML_ERROR_DRIVER_ACCESS = 2,
    QZML_ERROR_INVALID_ARGUMENT = 3,
    QZML_ERROR_NOT_SUPPORTED = 4,
    QZML_ERROR_NO_PERMISSION = 5,
    QZML_ERROR_INSUFFICIENT_SIZE = 6,
    QZML_ERROR_NOT_FOUND = 7,
    QZML_ERROR_INSUFFICIENT_MEMORY = 8,
    QZML_ERROR_DRIVER_TOO_OLD = 9,
    QZML_ERROR_DRIVER_TOO_NEW = 10,
    QZML_ERROR_TIMEOUT = 11,
    QZML_ERROR_IN_USE = 12,
    QZML_ERROR_UNKNOWN = 999
} QzmlReturn;

/* ------------------------------------------------------------------------- */
/* Handles                                                                    */
/* ------------------------------------------------------------------------- */

typedef struct QzmlLibrary_st QzmlLibrary;
typedef struct QzmlSystem_st QzmlSystem;
typedef struct QzmlDevice_st QzmlDevice;
typedef struct QzmlGpu_st QzmlGpu;
typedef struct QzmlMemory_st QzmlMemory;
typedef struct QzmlVpu_st QzmlVpu;
typedef struct QzmlEventSet_st QzmlEventSet;
typedef struct QzmlPfmSample_st QzmlPfmSample;

/* ------------------------------------------------------------------------- */
/* Logging                                                                    */
/* ------------------------------------------------------------------------- */

typedef enum QzmlLogLevel {
    QZML_LOG_LEVEL_OFF = 0,
    QZML_LOG_LEVEL_FATAL = 1,
    QZML_LOG_LEVEL_ERROR = 2,
    QZML_LOG_LEVEL_WARNING = 3,
    QZML_LOG_LEVEL_INFO = 4
} QzmlLogLevel;

/* Receives one log line (NUL-terminated, no line end) and its length. */
typedef void (*QzmlLogCallback)(const char *line, uint32_t length);

#define QZML_LOG_FILE_PATH_SIZE 200

typedef struct QzmlLogConfiguration {
    uint32_t consoleLevel;                   /* QzmlLogLevel */
    uint32_t rsvd0[5];
    uint32_t fileLevel;                      /* QzmlLogLevel */
    char filePath[QZML_LOG_FILE_PATH_SIZE];  /* at most 199 characters */
    uint32_t maxLines;
    uint32_t rsvd1[2];
    uint32_t callbackLevel;                  /* QzmlLogLevel */
    uint32_t rsvd2;
    QzmlLogCallback callback;
} QzmlLogConfiguration;

QZML_API QzmlReturn qzmlLogSetConfiguration(const QzmlLogConfiguration *configuration);
QZML_API QzmlReturn qzmlLogGetConfiguration(QzmlLogConfiguration *configuration);

/* ------------------------------------------------------------------------- */
/* Errors                                                                     */
/* ------------------------------------------------------------------------- */

QZML_API const char *qzmlErrorString(QzmlReturn result);

#ifdef __cplusplus
}
#endif

#endif /* QZML_H */
