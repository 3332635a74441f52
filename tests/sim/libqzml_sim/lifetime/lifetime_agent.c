#define _GNU_SOURCE
#include "tests/sim/libqzml_sim/lifetime/lifetime_agent.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qzml.h"
#include "sim/libqzml_sim/sim_attach.h"
#include "tests/sim/libqzml_sim/agent_check.h"

/* A wait for another thread gives up after this long, which a library that
 * answers never comes near: it turns a call that waits for another thread's
 * call into a failure in place of a hang. */
enum { STUCK_SECONDS = 60 };

/* The threads meet through flags under one mutex. */
static pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;

/* Under gMutex: until *flag is set; 0 when STUCK_SECONDS passed first. */
static int awaitLocked(const int *flag) {
    struct timespec until;
    int rc = 0;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += STUCK_SECONDS;
    while (!*flag && rc == 0) rc = pthread_cond_timedwait(&gChanged, &gMutex, &until);
    return *flag;
}

static int await(const int *flag) {
    int set;
    pthread_mutex_lock(&gMutex);
    set = awaitLocked(flag);
    pthread_mutex_unlock(&gMutex);
    return set;
}

static void give(int *flag) {
    pthread_mutex_lock(&gMutex);
    *flag = 1;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gMutex);
}

/* A call on a thread of its own that stops in the log callback at the first
 * line it logs, until it is let go. */
typedef struct HeldCall {
    QzmlReturn (*call)(void *arg);
    void *arg;
    pthread_t thread;
    pthread_t self; /* the thread, as it sees itself */
    int running;    /* self is set */
    int inCallback; /* the call logged, and waits in the callback */
    int letGo;
    int gaveUp; /* the callback's wait ran out */
    QzmlReturn code;
} HeldCall;

enum { MAX_HELD = 2 };
static HeldCall *gHeld[MAX_HELD]; /* under gMutex */
/* What the callback does with a line of a thread that is no held call's. */
static void (*gOtherLine)(void);

static void callback(const char *line, uint32_t length) {
    HeldCall *held = NULL;
    unsigned int i;
    (void)line;
    (void)length;
    pthread_mutex_lock(&gMutex);
    for (i = 0; i < MAX_HELD; ++i)
        if (gHeld[i] != NULL && gHeld[i]->running && pthread_equal(gHeld[i]->self, pthread_self())) held = gHeld[i];
    if (held != NULL && !held->inCallback) {
        held->inCallback = 1;
        pthread_cond_broadcast(&gChanged);
        if (!awaitLocked(&held->letGo)) held->gaveUp = 1;
    }
    pthread_mutex_unlock(&gMutex);
    if (held == NULL && gOtherLine != NULL) gOtherLine();
}

static void *runHeld(void *p) {
    HeldCall *held = (HeldCall *)p;
    pthread_mutex_lock(&gMutex);
    held->self = pthread_self();
    held->running = 1;
    pthread_mutex_unlock(&gMutex);
    held->code = held->call(held->arg);
    return NULL;
}

/* Starts the call; 1 once it waits in its callback. */
static int startHeld(HeldCall *held, QzmlReturn (*call)(void *), void *arg) {
    unsigned int i;
    memset(held, 0, sizeof *held);
    held->call = call;
    held->arg = arg;
    held->code = QZML_ERROR_UNKNOWN;
    pthread_mutex_lock(&gMutex);
    for (i = 0; i < MAX_HELD && gHeld[i] != NULL; ++i) continue;
    gHeld[i] = held;
    pthread_mutex_unlock(&gMutex);
    if (pthread_create(&held->thread, NULL, runHeld, held) != 0) return agentFail("no thread");
    return CHECK(await(&held->inCallback), "the call logged nothing");
}

/* Lets the call go on and waits for it; its code. */
static QzmlReturn endHeld(HeldCall *held) {
    unsigned int i;
    give(&held->letGo);
    pthread_join(held->thread, NULL);
    pthread_mutex_lock(&gMutex);
    for (i = 0; i < MAX_HELD; ++i)
        if (gHeld[i] == held) gHeld[i] = NULL;
    pthread_mutex_unlock(&gMutex);
    CHECK(!held->gaveUp, "a call waited for a call held in its callback");
    return held->code;
}

static QzmlLogConfiguration gLogBefore;

/* Attaches a node of `gpus` and starts the library, every line of level INFO
 * and above going to the callback. */
static int begin(unsigned int gpus, QzmlLibrary **library) {
    QzmlLogConfiguration log;
    agentClear();
    gOtherLine = NULL;
    *library = NULL;
    memset(&gLogBefore, 0, sizeof gLogBefore);
    if (!CHECK(qzmlLogGetConfiguration(&gLogBefore) == QZML_SUCCESS, "no log configuration")) return 0;
    log = gLogBefore;
    log.callbackLevel = QZML_LOG_LEVEL_INFO;
    log.callback = callback;
    if (!CHECK(qzsimAttach(gpus) == 0, "attach failed")) return 0;
    if (!CHECK(qzmlLogSetConfiguration(&log) == QZML_SUCCESS, "the callback was not set")) return 0;
    return CHECK(qzmlLibraryInit(library) == QZML_SUCCESS, "init failed");
}

static const char *finish(QzmlLibrary *library) {
    if (library != NULL && qzmlLibraryShutDown(library) != QZML_SUCCESS) agentFail("shut-down failed");
    qzmlLogSetConfiguration(&gLogBefore);
    gOtherLine = NULL;
    qzsimDetach();
    return agentFailure();
}

static int uuidOf(QzmlDevice *device, char uuid[QZML_DEVICE_UUID_BUFFER_SIZE]) {
    return qzmlDeviceGetUUID(device, uuid, QZML_DEVICE_UUID_BUFFER_SIZE) == QZML_SUCCESS;
}

/* Calls that log on their thread. */
static QzmlReturn createSet(void *library) {
    QzmlEventSet *set = NULL;
    return qzmlEventSetCreate((QzmlLibrary *)library, &set);
}

/* The driver refuses the voltage domain: 3, logged. */
static QzmlReturn failingQuery(void *gpu) {
    unsigned int voltage = 7;
    return qzmlGpuGetVoltage((QzmlGpu *)gpu, &voltage);
}

/* The last shut-down while a call holds the library in its callback: the
 * library ends there, and the next start-up starts anew and sees the node as
 * it is.  The held call answers as for a library shut down meanwhile. */
const char *agentTheLastShutDownEndsALibraryThatACallHolds(void) {
    QzmlLibrary *library = NULL, *again = NULL;
    QzmlDevice *old0 = NULL, *new0 = NULL;
    QzmlPfmSample *sample = NULL;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE] = "", now[QZML_DEVICE_UUID_BUFFER_SIZE] = "";
    unsigned int count = 0;
    HeldCall creating;
    if (!begin(3, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &old0) == QZML_SUCCESS && uuidOf(old0, uuid), "no GPU 0");
    CHECK(qzmlPfmSampleAlloc(&sample) == QZML_SUCCESS, "no sample");
    CHECK(qzsimUnbind(2) == 0, "GPU 2 not unbound");
    if (agentFailed() || !startHeld(&creating, createSet, library)) return finish(library);

    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "the last shut-down failed");
    CHECK(qzmlLibraryInit(&again) == QZML_SUCCESS, "the start-up after it failed");
    CHECK(qzmlLibraryCountDevice(again, &count) == QZML_SUCCESS && count == 2,
          "the new start-up counts %u GPUs, not the 2 bound", count);
    CHECK(qzmlDeviceGetUUID(old0, now, sizeof now) == QZML_ERROR_UNKNOWN, "the old GPU 0 handle is not stale");
    CHECK(qzmlLibraryInitDeviceByIndex(again, 0, &new0) == QZML_SUCCESS && new0 != old0,
          "the new GPU 0 handle is the old one");
    CHECK(uuidOf(new0, now) && strcmp(now, uuid) == 0, "the new GPU 0 is not the old one's GPU");
    CHECK(qzmlPfmSampleGet(new0, sample) == QZML_ERROR_INVALID_ARGUMENT, "the old sample is still the library's");
    CHECK(qzmlPfmSampleFree(sample) == QZML_ERROR_INVALID_ARGUMENT, "the old sample was freed now");
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_ERROR_INVALID_ARGUMENT, "the old library handle is live");

    CHECK(endHeld(&creating) == QZML_ERROR_INVALID_ARGUMENT, "the set of an ended library was made");
    CHECK(qzmlDeviceGetUUID(old0, now, sizeof now) == QZML_ERROR_UNKNOWN, "the old GPU 0 handle came back");
    qzsimBind(2);
    return finish(again);
}

/* As the last, but the call that held the library has returned before the
 * next start-up; a call that holds a device of the old library still runs:
 * every handle of it is stale all the same, and that call answers from the
 * device it holds. */
const char *agentHandlesAreStaleWhileAnotherCallHoldsTheirDevice(void) {
    QzmlLibrary *library = NULL, *again = NULL;
    QzmlDevice *old0 = NULL, *new0 = NULL;
    QzmlGpu *gpu0 = NULL;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE] = "";
    unsigned int temperature = 0;
    QzmlReturn created;
    HeldCall creating, querying;
    if (!begin(3, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &old0) == QZML_SUCCESS &&
              qzmlDeviceInitGpu(old0, &gpu0) == QZML_SUCCESS,
          "no GPU 0");
    if (agentFailed() || !startHeld(&creating, createSet, library)) return finish(library);
    if (!startHeld(&querying, failingQuery, gpu0)) {
        endHeld(&creating);
        return finish(library);
    }

    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "the last shut-down failed");
    created = endHeld(&creating);
    CHECK(qzmlLibraryInit(&again) == QZML_SUCCESS, "the start-up after it failed");
    CHECK(qzmlDeviceGetUUID(old0, uuid, sizeof uuid) == QZML_ERROR_UNKNOWN, "the old GPU 0 handle answers");
    CHECK(qzmlGpuGetTemperature(gpu0, &temperature) == QZML_ERROR_UNKNOWN, "the old Gpu handle answers");
    CHECK(qzmlLibraryInitDeviceByIndex(again, 0, &new0) == QZML_SUCCESS && new0 != old0,
          "the new GPU 0 handle is the old one");
    CHECK(created == QZML_ERROR_INVALID_ARGUMENT, "the set of an ended library was made");

    CHECK(endHeld(&querying) == QZML_ERROR_INVALID_ARGUMENT, "the held query did not answer as it would have");
    CHECK(qzmlDeviceGetUUID(old0, uuid, sizeof uuid) == QZML_ERROR_UNKNOWN, "the old GPU 0 handle came back");
    return finish(again);
}

/* Handles asked for while the last shut-down ends the library: threads ask,
 * each in a loop, for one handle of GPU 0 or of the library, from the handle
 * of GPU 0 or of the library that they hold, while a query holds GPU 0's
 * device in its log callback across the end (GPU 0's access taken, so the
 * query logs).  Once the end has returned, every handle any of them got is
 * stale (999), and the look-ups of GPU 0 got its one handle, however their
 * calls and the end overlapped.  Rounds of it, each a start-up and an end;
 * the threads ask in every round. */
enum { MAKING_ROUNDS = 40, MOST_KEPT = 8 };
typedef struct MakerKind {
    const char *name;
    QzmlReturn (*make)(void **handle);
    QzmlReturn (*ask)(void *handle); /* a value the handle answers */
    int deviceLookUp;                /* the handles are GPU 0's device handle */
} MakerKind;
typedef struct Maker {
    const MakerKind *kind;
    pthread_t thread;
    void *kept[MOST_KEPT]; /* the handles got in this round, each once */
    unsigned int count;
    int asked;  /* the round's first call returned */
    int paused; /* the round's calls have ended */
} Maker;
/* Under gMutex. */
static struct {
    QzmlLibrary *library;
    QzmlDevice *device;
    int round;   /* the round the threads ask in */
    int running; /* the threads go on asking */
    int stop;
} gMaking;

static QzmlReturn gpuOfDevice(void **h) { return qzmlDeviceInitGpu(gMaking.device, (QzmlGpu **)h); }
static QzmlReturn memoryOfDevice(void **h) { return qzmlDeviceInitMemory(gMaking.device, (QzmlMemory **)h); }
static QzmlReturn systemOfLibrary(void **h) { return qzmlLibraryInitSystem(gMaking.library, (QzmlSystem **)h); }
static QzmlReturn deviceByIndex(void **h) { return qzmlLibraryInitDeviceByIndex(gMaking.library, 0, (QzmlDevice **)h); }
static QzmlReturn deviceByAddress(void **h) {
    return qzmlLibraryInitDeviceByPciSbdf(gMaking.library, "0000:3b:00.0", (QzmlDevice **)h);
}
static QzmlReturn temperatureOf(void *h) {
    unsigned int value = 0;
    return qzmlGpuGetTemperature((QzmlGpu *)h, &value);
}
static QzmlReturn totalOf(void *h) {
    unsigned long long value = 0;
    return qzmlMemoryGetTotal((QzmlMemory *)h, &value);
}
static QzmlReturn driverVersionOf(void *h) {
    char text[64];
    return qzmlSystemGetDriverVersion((QzmlSystem *)h, text, sizeof text);
}
static QzmlReturn uuidCodeOf(void *h) {
    char text[QZML_DEVICE_UUID_BUFFER_SIZE];
    return qzmlDeviceGetUUID((QzmlDevice *)h, text, sizeof text);
}

static void *makeHandles(void *p) {
    Maker *maker = (Maker *)p;
    int round = 0;
    pthread_mutex_lock(&gMutex);
    for (;;) {
        int running = 1;
        while (!gMaking.stop && gMaking.round == round) pthread_cond_wait(&gChanged, &gMutex);
        if (gMaking.stop) break;
        round = gMaking.round;
        pthread_mutex_unlock(&gMutex);
        while (running) {
            void *handle = NULL;
            unsigned int i;
            if (maker->kind->make(&handle) == QZML_SUCCESS) {
                for (i = 0; i < maker->count && maker->kept[i] != handle; ++i) continue;
                if (i == maker->count && maker->count < MOST_KEPT) maker->kept[maker->count++] = handle;
            }
            pthread_mutex_lock(&gMutex);
            if (!maker->asked) {
                maker->asked = 1;
                pthread_cond_broadcast(&gChanged);
            }
            running = gMaking.running;
            pthread_mutex_unlock(&gMutex);
        }
        pthread_mutex_lock(&gMutex);
        maker->paused = 1;
        pthread_cond_broadcast(&gChanged);
    }
    pthread_mutex_unlock(&gMutex);
    return NULL;
}

static QzmlReturn pciInfoOf(void *device) {
    QzmlPciInfo info;
    return qzmlDeviceGetPciInfo((QzmlDevice *)device, &info);
}

/* One round; 0 when it could not be set up. */
static int makeAcrossTheEnd(int round, Maker *makers, unsigned int count) {
    HeldCall holding;
    unsigned int i, k;
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "round %d: init failed", round)) return 0;
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS, "no GPU 0");
    CHECK(qzsimTakeAccess(0) == 0, "GPU 0's access not taken");
    if (agentFailed() || !startHeld(&holding, pciInfoOf, device)) {
        qzmlLibraryShutDown(library);
        return 0;
    }
    pthread_mutex_lock(&gMutex);
    gMaking.library = library;
    gMaking.device = device;
    for (i = 0; i < count; ++i) {
        makers[i].count = 0;
        makers[i].asked = makers[i].paused = 0;
    }
    gMaking.running = 1;
    ++gMaking.round;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gMutex);
    for (i = 0; i < count; ++i) await(&makers[i].asked);

    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "round %d: the last shut-down failed", round);
    pthread_mutex_lock(&gMutex);
    gMaking.running = 0;
    pthread_mutex_unlock(&gMutex);
    for (i = 0; i < count; ++i) await(&makers[i].paused);
    for (i = 0; i < count; ++i)
        for (k = 0; k < makers[i].count; ++k) {
            const MakerKind *kind = makers[i].kind;
            const QzmlReturn code = kind->ask(makers[i].kept[k]);
            CHECK(code == QZML_ERROR_UNKNOWN, "round %d: %s got %u handles, one of them answers %d after the end",
                  round, kind->name, makers[i].count, code);
            CHECK(!kind->deviceLookUp || makers[i].kept[k] == (void *)device,
                  "round %d: %s got a second handle of GPU 0", round, kind->name);
        }
    endHeld(&holding);
    qzsimGiveAccess(0);
    return 1;
}

const char *agentHandlesMadeAcrossTheEndAreStale(void) {
    static const MakerKind kinds[] = {
        {"GPU 0's Gpu handle", gpuOfDevice, temperatureOf, 0},
        {"GPU 0's Gpu handle", gpuOfDevice, temperatureOf, 0},
        {"GPU 0's Memory handle", memoryOfDevice, totalOf, 0},
        {"GPU 0's Memory handle", memoryOfDevice, totalOf, 0},
        {"the System handle", systemOfLibrary, driverVersionOf, 0},
        {"GPU 0 by index", deviceByIndex, uuidCodeOf, 1},
        {"GPU 0 by its PCI address", deviceByAddress, uuidCodeOf, 1},
    };
    enum { MAKERS = sizeof kinds / sizeof kinds[0] };
    Maker makers[MAKERS];
    int started[MAKERS] = {0};
    QzmlLibrary *library = NULL;
    unsigned int i, count;
    int round;
    if (!begin(1, &library)) return finish(library);
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;
    memset(&gMaking, 0, sizeof gMaking);
    memset(makers, 0, sizeof makers);
    for (count = 0; count < MAKERS; ++count) {
        makers[count].kind = &kinds[count];
        started[count] =
            CHECK(pthread_create(&makers[count].thread, NULL, makeHandles, &makers[count]) == 0, "no thread");
        if (!started[count]) break;
    }
    for (round = 0; round < MAKING_ROUNDS && !agentFailed(); ++round)
        if (!makeAcrossTheEnd(round, makers, count)) break;
    give(&gMaking.stop);
    for (i = 0; i < count; ++i) pthread_join(makers[i].thread, NULL);
    return finish(library);
}

/* Thread A starts the library and shuts it down, round after round, each a
 * whole start-up and end (no other handle is live); the main thread's call
 * logs a warning (a deprecated free of a stale handle), and its callback
 * starts the library and shuts that handle down.  That callback is in no
 * start-up or shut-down of its thread: its calls wait for A's and answer 0,
 * never 12.  A start-up from the callback of a start-up or shut-down of the
 * same thread (A's lines, or those of the callback's own start-up) answers 12
 * at once: it would wait for its own thread. */
enum { STARTING_ROUNDS = 150 };
static struct {
    int stop;
    int othersRefused, othersFailed, ownRefused, ownOther;
} gStarting;
static __thread int tStartingOrEnding;

static void *startAndShutDown(void *unused) {
    int round, stop = 0;
    (void)unused;
    for (round = 0; !stop || round < 10; ++round) {
        QzmlLibrary *library = NULL;
        tStartingOrEnding = 1;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS || qzmlLibraryShutDown(library) != QZML_SUCCESS)
            agentFail("thread A's start-up or shut-down failed");
        tStartingOrEnding = 0;
        pthread_mutex_lock(&gMutex);
        stop = gStarting.stop;
        pthread_mutex_unlock(&gMutex);
    }
    return NULL;
}

static void startFromTheCallback(void) {
    QzmlLibrary *library = NULL;
    QzmlReturn started, ended = QZML_SUCCESS;
    if (tStartingOrEnding) {
        started = qzmlLibraryInit(&library);
        if (started == QZML_SUCCESS) qzmlLibraryShutDown(library);
        pthread_mutex_lock(&gMutex);
        ++*(started == QZML_ERROR_IN_USE ? &gStarting.ownRefused : &gStarting.ownOther);
        pthread_mutex_unlock(&gMutex);
        return;
    }
    tStartingOrEnding = 1;
    started = qzmlLibraryInit(&library);
    if (started == QZML_SUCCESS) ended = qzmlLibraryShutDown(library);
    tStartingOrEnding = 0;
    pthread_mutex_lock(&gMutex);
    if (started == QZML_ERROR_IN_USE || ended == QZML_ERROR_IN_USE)
        ++gStarting.othersRefused;
    else if (started != QZML_SUCCESS || ended != QZML_SUCCESS)
        ++gStarting.othersFailed;
    pthread_mutex_unlock(&gMutex);
}

const char *agentAStartUpFromAnotherCallsCallbackWaitsAndAnswers(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    pthread_t a;
    int round;
    if (!begin(2, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS, "no GPU 0");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;
    if (agentFailed()) return finish(library);
    memset(&gStarting, 0, sizeof gStarting);
    gOtherLine = startFromTheCallback;
    if (pthread_create(&a, NULL, startAndShutDown, NULL) != 0) return finish(library);
    for (round = 0; round < STARTING_ROUNDS; ++round) qzmlLibraryFreeDevice(device);
    pthread_mutex_lock(&gMutex);
    gStarting.stop = 1;
    pthread_mutex_unlock(&gMutex);
    pthread_join(a, NULL);
    gOtherLine = NULL;
    CHECK(gStarting.othersRefused == 0, "%d start-ups or shut-downs from the callback of another call answered 12",
          gStarting.othersRefused);
    CHECK(gStarting.othersFailed == 0, "%d start-ups or shut-downs from the callback of another call failed",
          gStarting.othersFailed);
    CHECK(gStarting.ownRefused > 0 && gStarting.ownOther == 0,
          "start-ups from the callback of a start-up or shut-down of their thread: %d answered 12, %d not",
          gStarting.ownRefused, gStarting.ownOther);
    return finish(library);
}

/* The start-up lock's calls in turn.  Thread A starts the library and shuts
 * it down round after round, as fast as it goes.  In each of TURNS turns the
 * main thread starts the library while a start-up of A holds the lock (A
 * waits in its callback until the main thread is about to call), then shuts
 * its handle down.  That start-up waits for the call of A that holds the lock
 * and is the next to hold it, however soon A calls again.  Counted are the
 * libraries that A's start-ups begin (at the first line each logs) while the
 * main thread's start-up waits, before it logs or returns; once the main
 * thread holds the lock, A begins none until that handle is shut down.  At
 * MOST_AHEAD of them (a lock that a thread takes again at once keeps the
 * main thread out for as long as A goes on) A stops until the main thread's
 * start-up has returned, which bounds the run. */
enum { TURNS = 100, MOST_AHEAD = 4 };
static struct {
    pthread_t main;
    int ready;    /* the main thread is about to start the library */
    int holding;  /* a start-up of A holds the lock for it, in its callback */
    int calling;  /* the main thread calls */
    int waiting;  /* a start-up of the main thread has begun and not logged or returned */
    int returned; /* it has returned (or the run ends) */
    int ahead;    /* libraries begun by A's start-ups while it waited */
    int stop;
} gTurns;
static __thread int tBeginning; /* in a start-up of this thread that has logged nothing yet */

static void turnLine(void) {
    if (!tBeginning) return;
    tBeginning = 0;
    pthread_mutex_lock(&gMutex);
    if (pthread_equal(pthread_self(), gTurns.main))
        gTurns.waiting = 0;
    else if (gTurns.waiting)
        ++gTurns.ahead;
    else if (gTurns.ready && !gTurns.holding) {
        gTurns.holding = 1;
        pthread_cond_broadcast(&gChanged);
        awaitLocked(&gTurns.calling);
    }
    pthread_mutex_unlock(&gMutex);
}

static void *startAndShutDownAhead(void *unused) {
    int stop = 0;
    (void)unused;
    while (!stop) {
        QzmlLibrary *library = NULL;
        QzmlReturn code;
        tBeginning = 1;
        code = qzmlLibraryInit(&library);
        tBeginning = 0;
        if (code != QZML_SUCCESS || qzmlLibraryShutDown(library) != QZML_SUCCESS)
            agentFail("thread A's start-up or shut-down failed");
        pthread_mutex_lock(&gMutex);
        if (gTurns.ahead >= MOST_AHEAD) awaitLocked(&gTurns.returned);
        stop = gTurns.stop;
        pthread_mutex_unlock(&gMutex);
    }
    return NULL;
}

const char *agentAStartUpWaitsForTheCallsAheadOfItOnly(void) {
    QzmlLibrary *library = NULL;
    pthread_t a;
    int turn, ahead = 0;
    if (!begin(1, &library)) return finish(library);
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;
    memset(&gTurns, 0, sizeof gTurns);
    gTurns.main = pthread_self();
    gOtherLine = turnLine;
    if (agentFailed() || !CHECK(pthread_create(&a, NULL, startAndShutDownAhead, NULL) == 0, "no thread A"))
        return finish(library);
    for (turn = 0; turn < TURNS && !agentFailed(); ++turn) {
        QzmlReturn code;
        pthread_mutex_lock(&gMutex);
        gTurns.ready = 1;
        gTurns.holding = gTurns.calling = 0;
        awaitLocked(&gTurns.holding);
        gTurns.ready = 0;
        gTurns.calling = 1;
        gTurns.waiting = 1;
        gTurns.returned = 0;
        gTurns.ahead = 0;
        pthread_cond_broadcast(&gChanged);
        pthread_mutex_unlock(&gMutex);
        tBeginning = 1;
        code = qzmlLibraryInit(&library);
        tBeginning = 0;
        pthread_mutex_lock(&gMutex);
        gTurns.waiting = 0;
        gTurns.returned = 1;
        ahead = gTurns.ahead;
        pthread_cond_broadcast(&gChanged);
        pthread_mutex_unlock(&gMutex);
        CHECK(code == QZML_SUCCESS && qzmlLibraryShutDown(library) == QZML_SUCCESS,
              "turn %d: the start-up or shut-down failed", turn);
        CHECK(ahead < MOST_AHEAD, "the start-up of turn %d waited while %d libraries of others began", turn, ahead);
        library = NULL;
    }
    pthread_mutex_lock(&gMutex);
    gTurns.stop = gTurns.returned = gTurns.calling = 1;
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gMutex);
    pthread_join(a, NULL);
    gOtherLine = NULL;
    return finish(library);
}

static pthread_t gQuerying;

/* Calls from the log callback of a start-up, on its thread, with the handle
 * that the start-up stores before it runs: the look-ups answer as for a
 * library not started, and the start-up lock's calls answer 12. */
static struct {
    QzmlLibrary **library;
    int asked;
    QzmlReturn system, count, byIndex, init, shutDown;
    unsigned int devices;
} gFromStartUp;

static void askFromTheStartUp(void) {
    QzmlSystem *system = NULL;
    QzmlDevice *device = NULL;
    QzmlLibrary *nested = NULL;
    QzmlLibrary *library = *gFromStartUp.library;
    if (gFromStartUp.asked || !pthread_equal(pthread_self(), gQuerying)) return;
    gFromStartUp.asked = 1;
    gFromStartUp.system = qzmlLibraryInitSystem(library, &system);
    gFromStartUp.count = qzmlLibraryCountDevice(library, &gFromStartUp.devices);
    gFromStartUp.byIndex = qzmlLibraryInitDeviceByIndex(library, 0, &device);
    gFromStartUp.init = qzmlLibraryInit(&nested);
    gFromStartUp.shutDown = qzmlLibraryShutDown(library);
}

const char *agentLookUpsFromAStartUpsCallbackSeeNoLibrary(void) {
    QzmlLibrary *library = NULL;
    QzmlSystem *system = NULL;
    unsigned int count = 0;
    if (!begin(2, &library)) return finish(library);
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;
    memset(&gFromStartUp, 0, sizeof gFromStartUp);
    gFromStartUp.library = &library;
    gFromStartUp.devices = 7;
    gQuerying = pthread_self();
    gOtherLine = askFromTheStartUp;
    CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up failed");
    gOtherLine = NULL;
    if (!CHECK(gFromStartUp.asked, "the start-up logged nothing")) return finish(library);
    CHECK(gFromStartUp.system == QZML_ERROR_UNKNOWN, "the System handle answered %d", gFromStartUp.system);
    CHECK(gFromStartUp.count == QZML_SUCCESS && gFromStartUp.devices == 0, "the count answered %d with %u",
          gFromStartUp.count, gFromStartUp.devices);
    CHECK(gFromStartUp.byIndex == QZML_ERROR_NOT_FOUND, "GPU 0 answered %d", gFromStartUp.byIndex);
    CHECK(gFromStartUp.init == QZML_ERROR_IN_USE, "a start-up answered %d", gFromStartUp.init);
    CHECK(gFromStartUp.shutDown == QZML_ERROR_IN_USE, "a shut-down answered %d", gFromStartUp.shutDown);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 2, "the start-up counts %u", count);
    CHECK(qzmlLibraryInitSystem(library, &system) == QZML_SUCCESS, "no System handle after the start-up");
    return finish(library);
}

/* The first monitor start of each monitoring GPU, all at once: each answers
 * 0 (the ThreadSanitizer run checks what they share). */
enum { MONITOR_GPUS = 10 }; /* 8 of them monitor */
static struct {
    int go;
    QzmlDevice *devices[MONITOR_GPUS];
    QzmlReturn codes[MONITOR_GPUS];
} gMonitors;

static void *startMonitor(void *p) {
    const unsigned int gpu = (unsigned int)(size_t)p;
    await(&gMonitors.go);
    gMonitors.codes[gpu] = qzmlDeviceStartPfm(gMonitors.devices[gpu], 1);
    return NULL;
}

static int monitors(unsigned int gpu) { return gpu % 4 != 2; }

const char *agentFirstMonitorStartsOfManyGpusAtOnce(void) {
    QzmlLibrary *library = NULL;
    pthread_t threads[MONITOR_GPUS];
    int started[MONITOR_GPUS] = {0};
    unsigned int i;
    if (!begin(MONITOR_GPUS, &library)) return finish(library);
    memset(&gMonitors, 0, sizeof gMonitors);
    for (i = 0; i < MONITOR_GPUS; ++i)
        CHECK(qzmlLibraryInitDeviceByIndex(library, i, &gMonitors.devices[i]) == QZML_SUCCESS, "no GPU %u", i);
    if (agentFailed()) return finish(library);
    for (i = 0; i < MONITOR_GPUS; ++i)
        if (monitors(i))
            started[i] = CHECK(pthread_create(&threads[i], NULL, startMonitor, (void *)(size_t)i) == 0,
                               "no thread for GPU %u", i);
    give(&gMonitors.go);
    for (i = 0; i < MONITOR_GPUS; ++i) {
        if (!started[i]) continue;
        pthread_join(threads[i], NULL);
        CHECK(gMonitors.codes[i] == QZML_SUCCESS, "GPU %u's monitor start answered %d", i, gMonitors.codes[i]);
        CHECK(qzmlDeviceStopPfm(gMonitors.devices[i]) == QZML_SUCCESS, "GPU %u's monitor did not stop", i);
    }
    return finish(library);
}

/* A sample freed on another thread while it is sampled: the sampling that
 * holds it answers 0, every one after the free 3, and nothing freed is read
 * (AddressSanitizer and the ThreadSanitizer run check the last).  The sampler
 * goes on until it has met the free, then samples AFTER_FREE times more. */
enum { AFTER_FREE = 20, MOST_SAMPLINGS = 1000000 };
static struct {
    QzmlDevice *device;
    QzmlPfmSample *sample;
    int sampled; /* the first sampling answered */
    int wrong, afterFree, freedSeen;
} gSampling;

static void *sampleUntilFreed(void *unused) {
    int i, answered3 = 0;
    (void)unused;
    for (i = 0; i < MOST_SAMPLINGS && answered3 <= AFTER_FREE; ++i) {
        const QzmlReturn code = qzmlPfmSampleGet(gSampling.device, gSampling.sample);
        if (i == 0) give(&gSampling.sampled);
        if (code == QZML_ERROR_INVALID_ARGUMENT) {
            ++answered3;
            continue;
        }
        if (code != QZML_SUCCESS || answered3 > 0) ++gSampling.wrong;
        if (answered3 > 0) ++gSampling.afterFree;
    }
    gSampling.freedSeen = answered3 > 0;
    return NULL;
}

const char *agentASampleFreedWhileItIsSampled(void) {
    QzmlLibrary *library = NULL;
    pthread_t sampler;
    if (!begin(2, &library)) return finish(library);
    memset(&gSampling, 0, sizeof gSampling);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &gSampling.device) == QZML_SUCCESS, "no GPU 0");
    CHECK(qzmlPfmSampleAlloc(&gSampling.sample) == QZML_SUCCESS, "no sample");
    CHECK(qzmlDeviceStartPfm(gSampling.device, 1) == QZML_SUCCESS, "GPU 0's monitor does not start");
    if (agentFailed()) return finish(library);
    if (!CHECK(pthread_create(&sampler, NULL, sampleUntilFreed, NULL) == 0, "no sampling thread"))
        return finish(library);
    CHECK(await(&gSampling.sampled), "no sampling answered");
    CHECK(qzmlPfmSampleFree(gSampling.sample) == QZML_SUCCESS, "the free failed");
    pthread_join(sampler, NULL);
    CHECK(gSampling.freedSeen, "no sampling met the free");
    CHECK(gSampling.wrong == 0, "%d samplings answered other than 0 before the free and 3 after it (%d after)",
          gSampling.wrong, gSampling.afterFree);
    CHECK(qzmlPfmSampleFree(gSampling.sample) == QZML_ERROR_INVALID_ARGUMENT, "the sample was freed twice");
    CHECK(qzmlDeviceStopPfm(gSampling.device) == QZML_SUCCESS, "GPU 0's monitor did not stop");
    return finish(library);
}

/* Values that are not the live library's samples: a stray address, a small
 * number, a sample freed, a sample of the library before the last shut-down.
 * Each answers 3 to the sampling, the metrics and the free, and an
 * allocation into a variable that holds one makes a new sample. */
const char *agentStrayAndFreedSamplesAnswer3(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    QzmlPfmSample *freed = NULL, *ended = NULL, *filled = NULL;
    int stray = 0;
    QzmlPfmMetrics metrics;
    unsigned int i;
    struct {
        const char *name;
        QzmlPfmSample *value;
    } cases[4];
    if (!begin(2, &library)) return finish(library);
    CHECK(qzmlPfmSampleAlloc(&ended) == QZML_SUCCESS, "no sample");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;
    CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed");
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS, "no GPU 0");
    /* The one live sample, made where no value below is (an allocator may
     * give a freed address again). */
    CHECK(qzmlPfmSampleAlloc(&filled) == QZML_SUCCESS, "no sample");
    if (filled == ended) {
        QzmlPfmSample *other = NULL;
        CHECK(qzmlPfmSampleAlloc(&other) == QZML_SUCCESS && qzmlPfmSampleFree(filled) == QZML_SUCCESS, "no sample");
        filled = other;
    }
    CHECK(qzmlDeviceStartPfm(device, 1) == QZML_SUCCESS && qzmlPfmSampleGet(device, filled) == QZML_SUCCESS,
          "no filled sample");
    CHECK(qzmlPfmSampleAlloc(&freed) == QZML_SUCCESS && qzmlPfmSampleFree(freed) == QZML_SUCCESS, "no freed sample");
    if (agentFailed()) return finish(library);
    cases[0].name = "a stray address";
    cases[0].value = (QzmlPfmSample *)(void *)&stray;
    cases[1].name = "the number 1";
    cases[1].value = (QzmlPfmSample *)(size_t)1;
    cases[2].name = "a freed sample";
    cases[2].value = freed;
    cases[3].name = "a sample of the library before the last shut-down";
    cases[3].value = ended;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        QzmlPfmSample *variable = cases[i].value;
        memset(&metrics, 0, sizeof metrics);
        metrics.count = 1;
        metrics.sample1 = filled;
        metrics.sample2 = cases[i].value;
        CHECK(qzmlPfmSampleGet(device, cases[i].value) == QZML_ERROR_INVALID_ARGUMENT, "sampling %s", cases[i].name);
        CHECK(qzmlPfmMetricsGet(&metrics) == QZML_ERROR_INVALID_ARGUMENT, "metrics of %s", cases[i].name);
        CHECK(qzmlPfmSampleFree(cases[i].value) == QZML_ERROR_INVALID_ARGUMENT, "freeing %s", cases[i].name);
        CHECK(qzmlPfmSampleAlloc(&variable) == QZML_SUCCESS && qzmlPfmSampleGet(device, variable) == QZML_SUCCESS &&
                  qzmlPfmSampleFree(variable) == QZML_SUCCESS,
              "no new sample in place of %s", cases[i].name);
    }
    CHECK(qzmlDeviceStopPfm(device) == QZML_SUCCESS, "GPU 0's monitor did not stop");
    return finish(library);
}

/* A registration's lines reach the callback once the set is free again: the
 * callback waits until this thread has registered another GPU in the same set,
 * and both registrations answer 0. */
static struct {
    QzmlDevice *device;
    QzmlEventSet *set;
} gRegistering;

static QzmlReturn registerGpu(void *unused) {
    (void)unused;
    return qzmlDeviceRegisterEvents(gRegistering.device, QZML_EVENT_TYPE_XID, gRegistering.set);
}

const char *agentACallbackOfARegistrationCallsTheLibrary(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *other = NULL;
    HeldCall registering;
    if (!begin(2, &library)) return finish(library);
    memset(&gRegistering, 0, sizeof gRegistering);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &gRegistering.device) == QZML_SUCCESS &&
              qzmlLibraryInitDeviceByIndex(library, 1, &other) == QZML_SUCCESS,
          "no GPUs");
    CHECK(qzmlEventSetCreate(library, &gRegistering.set) == QZML_SUCCESS, "no event set");
    if (agentFailed() || !startHeld(&registering, registerGpu, NULL)) return finish(library);
    CHECK(qzmlDeviceRegisterEvents(other, QZML_EVENT_TYPE_XID, gRegistering.set) == QZML_SUCCESS,
          "GPU 1 was not registered");
    CHECK(endHeld(&registering) == QZML_SUCCESS, "GPU 0 was not registered");
    CHECK(qzmlEventSetFree(library, gRegistering.set) == QZML_SUCCESS, "the set was not freed");
    return finish(library);
}

/* A query of GPU 0 whose access is taken: 2, logged. */
static QzmlReturn refusedPciQuery(void *device) {
    QzmlPciInfo pci;
    return qzmlDeviceGetPciInfo((QzmlDevice *)device, &pci);
}

/* Samples `device` into a new sample twice and computes metric 5 (group 0)
 * from the two: 1 when each answers 0; else the failure noted, with `when`. */
static int samplesAnswer(QzmlDevice *device, const char *when) {
    QzmlPfmSample *samples[2] = {NULL, NULL};
    QzmlPfmMetrics metrics;
    QzmlReturn codes[2] = {QZML_ERROR_UNKNOWN, QZML_ERROR_UNKNOWN}, code = QZML_ERROR_UNKNOWN;
    unsigned int i;
    int answered;
    for (i = 0; i < 2; ++i)
        if (qzmlPfmSampleAlloc(&samples[i]) == QZML_SUCCESS) codes[i] = qzmlPfmSampleGet(device, samples[i]);
    memset(&metrics, 0, sizeof metrics);
    metrics.count = 1;
    metrics.sample1 = samples[0];
    metrics.sample2 = samples[1];
    metrics.entries[0].id = QZML_PFM_METRIC_ALU_ACTIVE;
    if (codes[0] == QZML_SUCCESS && codes[1] == QZML_SUCCESS) code = qzmlPfmMetricsGet(&metrics);
    answered = CHECK(codes[0] == QZML_SUCCESS && codes[1] == QZML_SUCCESS && code == QZML_SUCCESS &&
                         metrics.entries[0].status == QZML_SUCCESS,
                     "%s: the samples answer %d and %d, the metric %d (status %u)", when, codes[0], codes[1], code,
                     metrics.entries[0].status);
    for (i = 0; i < 2; ++i)
        if (samples[i] != NULL) qzmlPfmSampleFree(samples[i]);
    return answered;
}

/* GPU 0's monitor runs when another thread's query of GPU 0 holds the device
 * in its callback across the last shut-down.  The next library's monitor of
 * GPU 0 starts and samples, before and after that query returns with the old
 * device, and answers its starts and stops as ever; the old device's handle
 * is stale. */
const char *agentAHeldMonitorOfAnEndedLibraryLeavesTheNewOnesAlone(void) {
    QzmlLibrary *library = NULL, *again = NULL;
    QzmlDevice *old0 = NULL, *new0 = NULL;
    HeldCall querying;
    if (!begin(2, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &old0) == QZML_SUCCESS, "no GPU 0");
    CHECK(qzmlDeviceStartPfm(old0, 0) == QZML_SUCCESS, "GPU 0's monitor does not start");
    CHECK(qzsimTakeAccess(0) == 0, "GPU 0's access was not taken");
    if (agentFailed() || !startHeld(&querying, refusedPciQuery, old0)) return finish(library);
    CHECK(qzsimGiveAccess(0) == 0, "GPU 0's access was not given back");

    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "the last shut-down failed");
    CHECK(qzmlLibraryInit(&again) == QZML_SUCCESS, "the start-up after it failed");
    CHECK(qzmlLibraryInitDeviceByIndex(again, 0, &new0) == QZML_SUCCESS, "no new GPU 0");
    CHECK(qzmlDeviceStartPfm(new0, 0) == QZML_SUCCESS, "the new monitor does not start");
    samplesAnswer(new0, "while the old device is held");

    CHECK(endHeld(&querying) == QZML_ERROR_DRIVER_ACCESS, "the held query did not answer as it would have");
    samplesAnswer(new0, "once the old device has gone");
    CHECK(qzmlDeviceStartPfm(new0, 0) == QZML_SUCCESS && qzmlDeviceStartPfm(new0, 1) == QZML_ERROR_IN_USE,
          "the running monitor's starts do not answer 0 and 12");
    CHECK(qzmlDeviceStopPfm(new0) == QZML_SUCCESS && qzmlDeviceStartPfm(new0, 0) == QZML_SUCCESS,
          "the new monitor does not stop and start again");
    samplesAnswer(new0, "after a stop and a start");
    CHECK(qzmlDeviceStartPfm(old0, 0) == QZML_ERROR_UNKNOWN, "the old GPU 0 handle starts a monitor");
    CHECK(qzmlDeviceStopPfm(new0) == QZML_SUCCESS, "the new monitor does not stop");
    return finish(again);
}

/* Round after round, GPU 0's monitor runs and one sampling of it holds the
 * device in its callback, while another thread samples it in a loop until a
 * sampling answers other than 0 (its handle is stale, or its sample freed),
 * and the main thread ends that library and starts the next one's monitor of
 * GPU 0: the new monitor's samples answer 0 while the old samplings hold the
 * device, and once they have returned.  The held sampling answers 0, the
 * looping one last answers 999 (it met the end, or the ended monitor) or 3. */
enum { END_ROUNDS = 12 };
static struct {
    QzmlDevice *device;
    QzmlPfmSample *sample;
    int sampled; /* the looping sampler's first sampling answered */
    QzmlReturn last;
} gAcrossTheEnd;

static QzmlReturn sampleOnce(void *unused) {
    (void)unused;
    return qzmlPfmSampleGet(gAcrossTheEnd.device, gAcrossTheEnd.sample);
}

static void *sampleUntilRefused(void *unused) {
    QzmlReturn code;
    (void)unused;
    do {
        code = sampleOnce(NULL);
        give(&gAcrossTheEnd.sampled);
    } while (code == QZML_SUCCESS);
    gAcrossTheEnd.last = code;
    return NULL;
}

const char *agentSamplingsAcrossTheEndLeaveTheNewMonitorAlone(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    int round;
    if (!begin(2, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS &&
              qzmlDeviceStartPfm(device, 0) == QZML_SUCCESS,
          "GPU 0's monitor does not start");
    for (round = 0; round < END_ROUNDS && !agentFailed(); ++round) {
        QzmlLibrary *next = NULL;
        pthread_t sampler;
        HeldCall held;
        char when[64];
        memset(&gAcrossTheEnd, 0, sizeof gAcrossTheEnd);
        gAcrossTheEnd.device = device;
        if (!CHECK(qzmlPfmSampleAlloc(&gAcrossTheEnd.sample) == QZML_SUCCESS, "no sample in round %d", round) ||
            !startHeld(&held, sampleOnce, NULL))
            break;
        if (!CHECK(pthread_create(&sampler, NULL, sampleUntilRefused, NULL) == 0, "no thread in round %d", round)) {
            endHeld(&held);
            break;
        }
        CHECK(await(&gAcrossTheEnd.sampled), "no sampling answered in round %d", round);
        CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "the last shut-down failed in round %d", round);
        library = NULL;
        CHECK(qzmlLibraryInit(&next) == QZML_SUCCESS, "the start-up failed in round %d", round);
        library = next;
        CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS &&
                  qzmlDeviceStartPfm(device, 0) == QZML_SUCCESS,
              "the new monitor does not start in round %d", round);
        snprintf(when, sizeof when, "round %d, beside the old samplings", round);
        samplesAnswer(device, when);
        CHECK(endHeld(&held) == QZML_SUCCESS, "the held sampling did not answer 0 in round %d", round);
        pthread_join(sampler, NULL);
        CHECK(gAcrossTheEnd.last == QZML_ERROR_UNKNOWN || gAcrossTheEnd.last == QZML_ERROR_INVALID_ARGUMENT,
              "a sampling of the ended library answered %d in round %d", gAcrossTheEnd.last, round);
        snprintf(when, sizeof when, "round %d, after the old samplings", round);
        samplesAnswer(device, when);
    }
    if (device != NULL && library != NULL) qzmlDeviceStopPfm(device);
    return finish(library);
}

/* An event set of a library before the last shut-down, named to the next
 * library, whose own set has an event of GPU 2 waiting: waiting on the old
 * set, registering a GPU in it and freeing it answer 7, whatever memory the
 * new set took, and the new set keeps its event. */
const char *agentASetOfAnEndedLibraryReachesNoNewerSet(void) {
    QzmlLibrary *library = NULL, *again = NULL;
    QzmlDevice *gpu0 = NULL, *gpu2 = NULL;
    QzmlEventSet *old = NULL, *set = NULL;
    QzmlEventData event;
    const unsigned char bytes[4] = {0x66, 0, 0, 0};
    QzmlReturn code;
    if (!begin(3, &library)) return finish(library);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &gpu0) == QZML_SUCCESS &&
              qzmlEventSetCreate(library, &old) == QZML_SUCCESS &&
              qzmlDeviceRegisterEvents(gpu0, QZML_EVENT_TYPE_XID, old) == QZML_SUCCESS,
          "no set of GPU 0");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "the last shut-down failed");
    library = NULL;
    CHECK(qzmlLibraryInit(&again) == QZML_SUCCESS, "the start-up after it failed");
    if (agentFailed()) return finish(again);
    CHECK(qzmlLibraryInitDeviceByIndex(again, 2, &gpu2) == QZML_SUCCESS &&
              qzmlEventSetCreate(again, &set) == QZML_SUCCESS &&
              qzmlDeviceRegisterEvents(gpu2, QZML_EVENT_TYPE_XID, set) == QZML_SUCCESS,
          "no set of GPU 2");
    CHECK(qzsimRaiseEvent(2, QZML_EVENT_TYPE_XID, bytes, sizeof bytes) == 0, "no event of GPU 2");
    if (agentFailed()) return finish(again);

    memset(&event, 0, sizeof event);
    code = qzmlEventSetWait(old, &event, 0);
    CHECK(code == QZML_ERROR_NOT_FOUND, "the wait on the old set answered %d (GPU %u's event)", code, event.deviceIdx);
    code = qzmlDeviceRegisterEvents(gpu2, QZML_EVENT_TYPE_XID, old);
    CHECK(code == QZML_ERROR_NOT_FOUND, "GPU 2's registration in the old set answered %d", code);
    code = qzmlEventSetFree(again, old);
    CHECK(code == QZML_ERROR_NOT_FOUND, "the free of the old set answered %d", code);
    memset(&event, 0, sizeof event);
    code = qzmlEventSetWait(set, &event, 5000);
    CHECK(code == QZML_SUCCESS && event.deviceIdx == 2 && event.xidData[24] == 0x66,
          "the new set's wait answered %d (GPU %u's event)", code, event.deviceIdx);
    CHECK(qzmlEventSetFree(again, set) == QZML_SUCCESS, "the new set was not freed");
    return finish(again);
}
