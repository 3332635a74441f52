// Log configuration through the C interface.
#include <cstring>
#include <string>

#include "sdk/log.h"
#include "src/capi.h"
#include "src/library.h"

namespace qzml {

namespace {

// C levels 0-4 (off, fatal, error, warning, info) against the logger's scale.
bool toLoggerLevel(uint32_t c, uint32_t *out) {
    // Indexed by the C level, so the range check has to come before the read. A level of 5 or more
    // returns false and leaves *out as it was.
    static constexpr uint32_t kMap[5] = {qzsdk::LOG_OFF, qzsdk::LOG_FATAL, qzsdk::LOG_ERROR, qzsdk::LOG_WARNING,
                                         qzsdk::LOG_INFO};
    if (c > 4) return false;
    *out = kMap[c];
    return true;
}

// The way back from toLoggerLevel. A threshold that matches none of the four named levels reads as
// off.
uint32_t toCLevel(uint32_t threshold) {
    switch (threshold) {
    case qzsdk::LOG_FATAL: return QZML_LOG_LEVEL_FATAL;
    case qzsdk::LOG_ERROR: return QZML_LOG_LEVEL_ERROR;
    case qzsdk::LOG_WARNING: return QZML_LOG_LEVEL_WARNING;
    case qzsdk::LOG_INFO: return QZML_LOG_LEVEL_INFO;
    default: return QZML_LOG_LEVEL_OFF;
    }
}

}  // namespace

QzmlReturn Library::setLogConfiguration(const QzmlLogConfiguration &c) {
    uint32_t fileLevel = 0, consoleLevel = 0, callbackLevel = 0;
    // All three levels are checked before the logger is touched, so one bad level changes nothing.
    if (!toLoggerLevel(c.fileLevel, &fileLevel) || !toLoggerLevel(c.consoleLevel, &consoleLevel) ||
        !toLoggerLevel(c.callbackLevel, &callbackLevel))
        return QZML_ERROR_INVALID_ARGUMENT;

    // The caller's array may hold no terminator; the search stops at its end, and the string is
    // then built from the measured length alone.
    const void *nul = std::memchr(c.filePath, '\0', sizeof c.filePath);
    if (nul == nullptr) return QZML_ERROR_INVALID_ARGUMENT;  // 200 characters or more
    std::string path(c.filePath, static_cast<const char *>(nul) - c.filePath);

    qzsdk::Logger &log = qzsdk::logger();
    log.file.configure(path, c.maxLines);
    bool opened = log.file.open();
    // An empty path asks for no log file, so the result of open does not matter then. With a path
    // that cannot be opened, the return comes before the stores below: thresholds and callback
    // keep their former values, though the file logger already has the new path and line limit.
    if (!path.empty() && !opened) return QZML_ERROR_NOT_SUPPORTED;

    log.file.threshold.store(fileLevel);
    log.console.threshold.store(consoleLevel);
    log.callback.threshold.store(callbackLevel);
    log.callback.callback.store(c.callback);
    return QZML_SUCCESS;
}

QzmlReturn Library::getLogConfiguration(QzmlLogConfiguration &c) {
    qzsdk::Logger &log = qzsdk::logger();
    c.consoleLevel = toCLevel(log.console.threshold.load());
    c.fileLevel = toCLevel(log.file.threshold.load());
    c.callbackLevel = toCLevel(log.callback.threshold.load());
    // The zeroes end the text: at most one byte less than the array is copied, so a longer path is
    // cut and still terminated.
    std::memset(c.filePath, 0, sizeof c.filePath);
    std::string path = log.file.path();
    std::memcpy(c.filePath, path.data(), path.size() < sizeof c.filePath ? path.size() : sizeof c.filePath - 1);
    c.maxLines = static_cast<uint32_t>(log.file.maxLines());
    c.callback = log.callback.callback.load();
    return QZML_SUCCESS;
}

}  // namespace qzml

// Needs no started library, since the log configuration is static and belongs to the process.
QzmlReturn qzml::capi::qzmlLogSetConfiguration(const QzmlLogConfiguration *configuration) {
    if (configuration == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::Library::setLogConfiguration(*configuration);
}

QzmlReturn qzml::capi::qzmlLogGetConfiguration(QzmlLogConfiguration *configuration) {
    if (configuration == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::Library::getLogConfiguration(*configuration);
}
