/*
 * Keeps one failure text behind a mutex, so that checks on several threads can report and the
 * earliest report stays until a clear.
 */
#include "tests/sim/libqzml_sim/agent_check.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

static pthread_mutex_t gFailureMutex = PTHREAD_MUTEX_INITIALIZER;
/* Empty means no failure; a longer message is cut to 511 characters. */
static char gFailureText[512];

int agentFail(const char *format, ...) {
    pthread_mutex_lock(&gFailureMutex);
    if (gFailureText[0] == '\0') {
        va_list args;
        va_start(args, format);
        vsnprintf(gFailureText, sizeof gFailureText, format, args);
        va_end(args);
    }
    pthread_mutex_unlock(&gFailureMutex);
    /* Gives a failed CHECK the value 0. */
    return 0;
}

int agentFailed(void) {
    pthread_mutex_lock(&gFailureMutex);
    const int failed = gFailureText[0] != '\0';
    pthread_mutex_unlock(&gFailureMutex);
    return failed;
}

/* Read once a run's threads have ended. */
const char *agentFailure(void) { return gFailureText; }

void agentClear(void) {
    pthread_mutex_lock(&gFailureMutex);
    /* Ending the text at its first byte lets the next failure in. */
    gFailureText[0] = '\0';
    pthread_mutex_unlock(&gFailureMutex);
}
