#define _GNU_SOURCE
#include "tests/sim/libqzml_sim/samples/samples_agent.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qzml.h"
#include "sim/libqzml_sim/sim_attach.h"
#include "tests/sim/libqzml_sim/agent_check.h"

/* A wait for another thread gives up after this long, which a library that
 * answers never comes near. */
enum { STUCK_SECONDS = 60 };

typedef struct Run {
    QzmlLibrary *library;
    QzmlDevice *gpu0;
} Run;

static QzmlLogConfiguration gLogBefore;

/* Thread T's next line stops it in the callback (a flag of its own thread)
 * until it is let go; the threads meet through two semaphores. */
static __thread int tHoldNextLine;
static sem_t gInCallback, gLetGo;
static int gGaveUp; /* T's wait ran out: written by T, read after it was joined */

/* 1 once `s` is posted; 0 when STUCK_SECONDS passed first. */
static int waitFor(sem_t *s) {
    struct timespec until;
    int rc;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += STUCK_SECONDS;
    do rc = sem_timedwait(s, &until);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

static void callback(const char *line, uint32_t length) {
    (void)line;
    (void)length;
    if (!tHoldNextLine) return;
    tHoldNextLine = 0;
    sem_post(&gInCallback);
    if (!waitFor(&gLetGo)) gGaveUp = 1;
}

/* The library started anew, GPU 0's monitor running. */
static int start(Run *run) {
    run->gpu0 = NULL;
    return CHECK(qzmlLibraryInit(&run->library) == QZML_SUCCESS, "init failed") &&
           CHECK(qzmlLibraryInitDeviceByIndex(run->library, 0, &run->gpu0) == QZML_SUCCESS, "no GPU 0") &&
           CHECK(qzmlDeviceStartPfm(run->gpu0, 0) == QZML_SUCCESS, "GPU 0's monitor does not start");
}

/* A node of one GPU, every line of level INFO and above going to the
 * callback, and the library started. */
static int begin(Run *run) {
    QzmlLogConfiguration log;
    agentClear();
    gGaveUp = 0;
    sem_init(&gInCallback, 0, 0);
    sem_init(&gLetGo, 0, 0);
    run->library = NULL;
    run->gpu0 = NULL;
    memset(&gLogBefore, 0, sizeof gLogBefore);
    if (!CHECK(qzmlLogGetConfiguration(&gLogBefore) == QZML_SUCCESS, "no log configuration")) return 0;
    log = gLogBefore;
    log.callbackLevel = QZML_LOG_LEVEL_INFO;
    log.callback = callback;
    return CHECK(qzsimAttach(1) == 0, "attach failed") &&
           CHECK(qzmlLogSetConfiguration(&log) == QZML_SUCCESS, "the callback was not set") && start(run);
}

static const char *finish(Run *run) {
    if (run->gpu0 != NULL) qzmlDeviceStopPfm(run->gpu0);
    if (run->library != NULL && qzmlLibraryShutDown(run->library) != QZML_SUCCESS) agentFail("shut-down failed");
    qzmlLogSetConfiguration(&gLogBefore);
    qzsimDetach();
    sem_destroy(&gInCallback);
    sem_destroy(&gLetGo);
    return agentFailure();
}

static int isOneOf(const QzmlPfmSample *value, QzmlPfmSample *const *values, unsigned int count) {
    unsigned int i;
    for (i = 0; i < count; ++i)
        if (values[i] == value) return 1;
    return 0;
}

/* A value of a sample that is gone, beside the live samples `live`: an
 * allocation into a variable that holds it makes a new sample, and its free
 * and a sampling into it answer 3; then every live sample samples and frees
 * as ever.  `when` names the round in a failure. */
static void nameGone(const Run *run, QzmlPfmSample *const *gone, unsigned int goneCount, QzmlPfmSample *const *live,
                     unsigned int liveCount, const char *when) {
    unsigned int i;
    for (i = 0; i < goneCount; ++i) {
        QzmlPfmSample *variable = gone[i];
        QzmlReturn code = qzmlPfmSampleAlloc(&variable);
        if (CHECK(code == QZML_SUCCESS, "%s: the allocation over a gone value answered %d", when, code)) {
            const int made = variable != gone[i] && !isOneOf(variable, live, liveCount);
            CHECK(made, "%s: the allocation over a gone value kept it, a live sample's value", when);
            if (made) qzmlPfmSampleFree(variable);
        }
        code = qzmlPfmSampleFree(gone[i]);
        CHECK(code == QZML_ERROR_INVALID_ARGUMENT, "%s: the free of a gone value answered %d", when, code);
        code = qzmlPfmSampleGet(run->gpu0, gone[i]);
        CHECK(code == QZML_ERROR_INVALID_ARGUMENT, "%s: a sampling into a gone value answered %d", when, code);
    }
    for (i = 0; i < liveCount; ++i) {
        QzmlReturn code = qzmlPfmSampleGet(run->gpu0, live[i]);
        CHECK(code == QZML_SUCCESS, "%s: a live sample's sampling answered %d", when, code);
        code = qzmlPfmSampleFree(live[i]);
        CHECK(code == QZML_SUCCESS, "%s: a live sample's free answered %d", when, code);
    }
}

/* Rounds of KEPT samples freed, then as many new ones made (an allocator
 * gives a freed block to the next allocation of its size), and the freed
 * values named beside them. */
enum { ROUNDS = 4, KEPT = 8 };

static void freedRounds(const Run *run) {
    int round;
    for (round = 0; round < ROUNDS && !agentFailed(); ++round) {
        QzmlPfmSample *kept[KEPT] = {NULL}, *live[KEPT] = {NULL};
        char when[32];
        unsigned int i;
        for (i = 0; i < KEPT; ++i)
            CHECK(qzmlPfmSampleAlloc(&kept[i]) == QZML_SUCCESS && qzmlPfmSampleFree(kept[i]) == QZML_SUCCESS,
                  "round %d: no sample to free", round);
        for (i = 0; i < KEPT; ++i)
            CHECK(qzmlPfmSampleAlloc(&live[i]) == QZML_SUCCESS && qzmlPfmSampleGet(run->gpu0, live[i]) == QZML_SUCCESS,
                  "round %d: no new sample", round);
        if (agentFailed()) return;
        snprintf(when, sizeof when, "round %d", round);
        nameGone(run, kept, KEPT, live, KEPT, when);
    }
}

/* Thread T's part: a sample of library 1, sampled by GPU 0 of library 1 in
 * a call that stops in its callback, so that it holds the sample across the
 * last shut-down and the next start-up, and lets go of it on this thread as it
 * returns; then T's sample of library 2 (an allocator may place it where the
 * old one was). */
static struct {
    QzmlDevice *gpu0; /* library 1's */
    QzmlPfmSample *old, *fresh;
    QzmlReturn oldCode, freshCode;
    int unheld; /* its sampling logged nothing */
} gThreadT;

static void *threadT(void *unused) {
    (void)unused;
    gThreadT.oldCode = qzmlPfmSampleAlloc(&gThreadT.old);
    tHoldNextLine = 1;
    qzmlPfmSampleGet(gThreadT.gpu0, gThreadT.old);
    if (tHoldNextLine) {
        /* It logged nothing: held here instead, after its return. */
        tHoldNextLine = 0;
        gThreadT.unheld = 1;
        sem_post(&gInCallback);
        if (!waitFor(&gLetGo)) gGaveUp = 1;
    }
    gThreadT.freshCode = qzmlPfmSampleAlloc(&gThreadT.fresh);
    return NULL;
}

static void endedLibraryRound(Run *run) {
    pthread_t t;
    memset(&gThreadT, 0, sizeof gThreadT);
    gThreadT.gpu0 = run->gpu0;
    if (!CHECK(pthread_create(&t, NULL, threadT, NULL) == 0, "no thread T")) return;
    CHECK(waitFor(&gInCallback), "T's sampling did not answer");
    CHECK(gThreadT.oldCode == QZML_SUCCESS, "T's sample of library 1 answered %d", gThreadT.oldCode);
    CHECK(qzmlLibraryShutDown(run->library) == QZML_SUCCESS, "the last shut-down failed");
    run->library = NULL;
    start(run);
    sem_post(&gLetGo);
    pthread_join(t, NULL);
    CHECK(!gGaveUp, "a call waited for T's call held in its callback");
    CHECK(!gThreadT.unheld, "T's sampling logged nothing, so held no sample across the end");
    if (agentFailed()) return;
    if (!CHECK(gThreadT.freshCode == QZML_SUCCESS, "T's sample of library 2 answered %d", gThreadT.freshCode)) return;
    CHECK(qzmlPfmSampleGet(run->gpu0, gThreadT.fresh) == QZML_SUCCESS, "T's sample of library 2 does not sample");
    nameGone(run, &gThreadT.old, 1, &gThreadT.fresh, 1, "library 2");
}

const char *agentGoneSamplesNameNoLiveSample(AgentSamplesGone how) {
    Run run;
    if (begin(&run)) {
        if (how == AGENT_SAMPLES_FREED)
            freedRounds(&run);
        else
            endedLibraryRound(&run);
    }
    return finish(&run);
}
