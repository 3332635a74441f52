/*
 * Plays a monitoring agent against a simulated GPU node and reports what went wrong as a text. A
 * scenario clears the failure record, attaches a node with qzsimAttach, starts the library on it,
 * and then works both sides: the qzsim calls change the node while the qzml calls show what an
 * agent sees of it. CHECK records a failure and yields the condition, so a scenario can go on or
 * leave early; finish() then shuts the library down before it detaches the node. The monitor left
 * for a shut-down is spread over three calls that must come in order: start, shut down, detach.
 * Log callbacks and threads report through file-level variables or structures of their own, which
 * the scenario reads afterwards.
 */
#define _GNU_SOURCE /* mkdtemp, symlink, nftw's FTW_PHYS */
#include "tests/sim/libqzml_sim/agent.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qzml.h"
#include "sim/libqzml_sim/sim_attach.h"
#include "tests/sim/libqzml_sim/agent_check.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
/* The two conditions are nested because a compiler without __has_feature could not parse them
   joined in one. Compilers that announce a sanitizer through __SANITIZE_ADDRESS__ or
   __SANITIZE_THREAD__ are covered by the tests below. */
#define QZ_AGENT_SANITIZED 1
#endif
#endif
#ifndef QZ_AGENT_SANITIZED
#define QZ_AGENT_SANITIZED 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || QZ_AGENT_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

/* The common way out of a scenario, after a failure as well. The library is shut down while its
   node is still attached, and a failing shut-down is recorded before agentFailure() is asked, so
   it is reported too. Callers pass NULL when no library is running: the attach or the start-up
   failed. */
static const char *finish(QzmlLibrary *library) {
    if (library != NULL && qzmlLibraryShutDown(library) != QZML_SUCCESS) agentFail("shut-down failed");
    qzsimDetach();
    return agentFailure();
}

/* What a polling agent reads of one GPU: the codes and values of two queries
 * that ask the driver. */
typedef struct Reading {
    /* The codes belong to the reading as much as the values do: sameReading() compares all four
       fields, and released() expects a certain code together with zeroed values. */
    QzmlReturn temperatureCode, powerCode;
    unsigned int temperature, power;
} Reading;

/* Takes fresh handles on each call, so a reading does not depend on handles from before a reset or
   a taken access. Without handles the failure is recorded and both codes stay at
   QZML_ERROR_UNKNOWN, which released() does not accept. */
static Reading readGpu(QzmlLibrary *library, unsigned int index) {
    Reading r;
    QzmlDevice *device = NULL;
    QzmlGpu *gpu = NULL;
    memset(&r, 0, sizeof r);
    /* A pattern that is not 0, so that the zeros released() looks for can come only from the
       queries having written their outputs. */
    r.temperature = r.power = 0xAAAAAAAAu;
    r.temperatureCode = r.powerCode = QZML_ERROR_UNKNOWN;
    if (qzmlLibraryInitDeviceByIndex(library, index, &device) != QZML_SUCCESS ||
        qzmlDeviceInitGpu(device, &gpu) != QZML_SUCCESS) {
        agentFail("no handles for GPU %u", index);
        return r;
    }
    r.temperatureCode = qzmlGpuGetTemperature(gpu, &r.temperature);
    r.powerCode = qzmlDeviceGetPowerUsage(device, &r.power);
    return r;
}

/* Two readings that failed in the same way are equal as well. A scenario that wants to know that a
   GPU answers has to look at the codes of its first reading. */
static int sameReading(Reading a, Reading b) {
    return a.temperatureCode == b.temperatureCode && a.powerCode == b.powerCode && a.temperature == b.temperature &&
           a.power == b.power;
}

/* Both queries answer 2 with the outputs of a failed query. */
static int released(Reading r) {
    /* Zero values are part of the test: readGpu() fills both outputs with 0xAAAAAAAA, so a query
       that fails without clearing its output is not taken for a released one. */
    return r.temperatureCode == QZML_ERROR_DRIVER_ACCESS && r.powerCode == QZML_ERROR_DRIVER_ACCESS &&
           r.temperature == 0 && r.power == 0;
}

/* Answers a truth value, so that it can stand before && and the call after it runs only with a
   valid handle. */
static int deviceOf(QzmlLibrary *library, unsigned int index, QzmlDevice **device) {
    return qzmlLibraryInitDeviceByIndex(library, index, device) == QZML_SUCCESS;
}

/* Fetches the device handle itself, so it can be asked while a GPU's access is released or taken;
   a failure of either step answers 0. */
static int uuidOf(QzmlLibrary *library, unsigned int index, char uuid[QZML_DEVICE_UUID_BUFFER_SIZE]) {
    QzmlDevice *device = NULL;
    return qzmlLibraryInitDeviceByIndex(library, index, &device) == QZML_SUCCESS &&
           qzmlDeviceGetUUID(device, uuid, QZML_DEVICE_UUID_BUFFER_SIZE) == QZML_SUCCESS;
}

/* Registers GPU 1 alone for xid events, tries raises that must be refused, then raises three that
   are accepted, of which one may reach the set. The second wait proves that the others were not
   merely delayed. */
const char *agentRaisedEventIsDelivered(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    QzmlEventSet *set = NULL;
    QzmlEventData event;
    unsigned char data[QZSIM_EVENT_DATA_SIZE];
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE] = "";
    unsigned int i;
    agentClear();
    /* The 144 bytes run from 0x40 to 0xCF without wrapping, so they all differ and a shifted or
       shortened copy cannot compare equal. */
    for (i = 0; i < sizeof data; ++i) data[i] = (unsigned char)(0x40 + i);

    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 1, &device) == QZML_SUCCESS, "no GPU 1");
    CHECK(qzmlDeviceGetUUID(device, uuid, sizeof uuid) == QZML_SUCCESS, "no UUID of GPU 1");
    CHECK(qzmlEventSetCreate(library, &set) == QZML_SUCCESS && set != NULL, "no event set");
    CHECK(qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set) == QZML_SUCCESS, "GPU 1 not registered");
    /* The raises and waits below need the registered set. The library is running by now, so it is
       handed to finish(). */
    if (agentFailed()) return finish(library);

    /* Refused: a GPU not on the node, a type beyond 24 bits, too much data. */
    CHECK(qzsimRaiseEvent(2, 1, data, 1) == -1, "an event raised on GPU 2 of 2");
    /* 0x1000000 is 2 to the power 24, the first value that does not fit in 24 bits. */
    CHECK(qzsimRaiseEvent(1, 0x1000000u, data, 1) == -1, "an event of type 0x1000000 raised");
    CHECK(qzsimRaiseEvent(1, 1, data, QZSIM_EVENT_DATA_SIZE + 1) == -1, "an event with 145 bytes raised");
    /* GPU 0 is in no set; GPU 1's event of type 2 is dropped, the xid event after it delivered. */
    CHECK(qzsimRaiseEvent(0, 1, data, 4) == 0, "the event of GPU 0 not raised");
    CHECK(qzsimRaiseEvent(1, 2, data, 8) == 0, "the event of type 2 not raised");
    /* Type 1 is what the library reports as QZML_EVENT_TYPE_XID. It is raised behind the type 2
       event of the same GPU, so the wait has to pass over that one to reach it. */
    CHECK(qzsimRaiseEvent(1, 1, data, sizeof data) == 0, "the xid event not raised");
    if (agentFailed()) return finish(library);

    /* Fills the record with a value that none of the checks expects, so that fields the wait
       leaves unwritten fail them. */
    memset(&event, 0xEE, sizeof event);
    /* The events are in their files already: the wait returns at once. */
    CHECK(qzmlEventSetWait(set, &event, 5000) == QZML_SUCCESS, "the raised event was not delivered");
    CHECK(event.deviceIdx == 1, "delivered for GPU %u", event.deviceIdx);
    CHECK(event.eventType == QZML_EVENT_TYPE_XID, "delivered as type %llu", (unsigned long long)event.eventType);
    /* A UUID text has 36 characters. The comparison and the %.36s leave the terminator out, so
       neither relies on one in the event's field. */
    CHECK(memcmp(event.uuid, uuid, 36) == 0, "delivered with the UUID %.36s, not %s", event.uuid, uuid);
    CHECK(event.xidData[0] == 1 && event.xidData[1] == 0, "xid record of version %u", event.xidData[0]);
    /* The raised data starts at byte 24 of the record, behind its header; the version checked
       above is in the first bytes. */
    CHECK(memcmp(event.xidData + 24, data, sizeof data) == 0, "the xid record does not carry the data raised");
    /* Nothing else is pending for the set: GPU 0's event stays in its file. */
    CHECK(qzmlEventSetWait(set, &event, 0) == QZML_ERROR_TIMEOUT, "a second event was delivered");
    /* The set belongs to the library, so it is freed before finish() shuts that down. */
    CHECK(qzmlEventSetFree(library, set) == QZML_SUCCESS, "the set was not freed");
    return finish(library);
}

/* Compares readings from before, during and after a held reset of GPU 0. The GPU under reset goes
   on answering, while the other three must fail with zeroed values until the reset ends. */
const char *agentHeldResetReleasesTheOtherGpus(void) {
    enum { kGpus = 4 };
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    Reading before[kGpus];
    Reading during;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    unsigned int i;
    agentClear();
    if (!CHECK(qzsimAttach(kGpus) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < kGpus; ++i) {
        before[i] = readGpu(library, i);
        CHECK(before[i].temperatureCode == QZML_SUCCESS && before[i].powerCode == QZML_SUCCESS,
              "GPU %u does not answer before the reset", i);
    }
    CHECK(qzsimResetEnd(0) == -1, "a reset ended that was not started");
    /* Everything below rests on the hold, so a refused start leaves at once. After this line each
       path has to get to qzsimResetEnd(0). */
    if (!CHECK(qzsimResetStart(0) == 0, "the reset of GPU 0 was not held")) return finish(library);
    CHECK(qzsimResetStart(1) == -1, "a second reset started while one is held");

    /* The GPU under reset is compared with its own earlier reading; released() would be the wrong
       test here, as it is for the others. */
    during = readGpu(library, 0);
    CHECK(sameReading(during, before[0]), "GPU 0 answers %d/%d during its own reset", during.temperatureCode,
          during.powerCode);
    for (i = 1; i < kGpus; ++i) {
        during = readGpu(library, i);
        CHECK(released(during), "GPU %u answers %d/%d (%u, %u) during the reset of GPU 0", i, during.temperatureCode,
              during.powerCode, during.temperature, during.power);
        /* The UUID is the library's own. */
        CHECK(uuidOf(library, i, uuid), "no UUID of GPU %u during the reset", i);
    }
    /* Changes of other GPUs meanwhile meet their own access released: each
     * answers 2 at once and opens nothing that the held reset holds. */
    CHECK(deviceOf(library, 3, &device) && qzmlDeviceReset(device) == QZML_ERROR_DRIVER_ACCESS,
          "the reset of GPU 3 did not answer 2 during the reset of GPU 0");
    /* deviceOf() comes first in the condition, so the change is not tried with a missing or stale
       handle. */
    CHECK(deviceOf(library, 2, &device) && qzmlDeviceSetMpcMode(device, QZML_MPC_MODE_ON) == QZML_ERROR_DRIVER_ACCESS,
          "the MPC change of GPU 2 did not answer 2 during the reset of GPU 0");
    /* Reads the three GPUs again, since a refused change could have opened an access on its way
       out. */
    for (i = 1; i < kGpus; ++i) {
        during = readGpu(library, i);
        CHECK(released(during), "GPU %u answers %d/%d after other changes during the reset of GPU 0", i,
              during.temperatureCode, during.powerCode);
    }

    /* Ending the wrong GPU must be refused and must also leave the hold in place: the next line
       still has to end it with 0. */
    CHECK(qzsimResetEnd(1) == -1, "the reset of GPU 1 ended, which was not started");
    CHECK(qzsimResetEnd(0) == QZML_SUCCESS, "the reset of GPU 0 did not end with 0");
    /* The first loop checked that these readings were successes, so being equal to them means that
       the GPU answers again. */
    for (i = 0; i < kGpus; ++i)
        CHECK(sameReading(readGpu(library, i), before[i]), "GPU %u does not answer as before after the reset", i);
    return finish(library);
}

/* Takes GPU 1's access and gives it back with the library running throughout. The readings from
   before are the measure for both GPUs: GPU 0 has to keep its own all the while, GPU 1 has to
   return to its own. */
const char *agentTakenAccessAnswers2UntilGivenBack(void) {
    QzmlLibrary *library = NULL;
    Reading before0, before1, r;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    agentClear();
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    before0 = readGpu(library, 0);
    before1 = readGpu(library, 1);
    CHECK(before1.temperatureCode == QZML_SUCCESS && before1.powerCode == QZML_SUCCESS, "GPU 1 does not answer");

    /* Taking and giving must alternate. A give without a take and a second take are both refused,
       and the refusals must not change the state that the calls after them rely on. */
    CHECK(qzsimGiveAccess(1) == -1, "an access given back that was not taken");
    CHECK(qzsimTakeAccess(1) == 0, "the access of GPU 1 was not taken");
    CHECK(qzsimTakeAccess(1) == -1, "the access of GPU 1 was taken twice");
    r = readGpu(library, 1);
    CHECK(released(r), "GPU 1 answers %d/%d (%u, %u) without its access", r.temperatureCode, r.powerCode, r.temperature,
          r.power);
    /* The UUID is still answered without the access, unlike the two queries of readGpu(). */
    CHECK(uuidOf(library, 1, uuid), "no UUID of GPU 1 without its access");
    CHECK(sameReading(readGpu(library, 0), before0), "GPU 0 does not answer as before");

    CHECK(qzsimGiveAccess(1) == 0, "the access of GPU 1 was not given back");
    CHECK(sameReading(readGpu(library, 1), before1), "GPU 1 does not answer as before once given back");
    return finish(library);
}

/* Runs three library lifetimes on one node: with all four GPUs, with GPU 2 unbound, and with it
   bound again. The UUIDs noted in the first one identify the GPUs later, because an index can
   stand for another GPU after a start-up. */
const char *agentUnboundGpuIsMissingFromANewStartUp(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    char uuids[4][QZML_DEVICE_UUID_BUFFER_SIZE];
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    unsigned int count = 0, i;
    agentClear();
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    /* Has to happen while all four GPUs are bound; uuids[2] and uuids[3] are compared with the
       later start-ups. */
    for (i = 0; i < 4; ++i) CHECK(uuidOf(library, i, uuids[i]), "no UUID of GPU %u", i);

    CHECK(qzsimBind(2) == -1, "a bound GPU was bound again");
    CHECK(qzsimUnbind(2) == 0, "GPU 2 was not unbound");
    CHECK(qzsimUnbind(2) == -1, "GPU 2 was unbound twice");
    /* The library started before keeps it. */
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 4, "the running library counts %u",
          count);
    /* Two readings in a row must agree, and a third must carry code 0; agreement alone would also
       hold for two equal failures. */
    CHECK(sameReading(readGpu(library, 2), readGpu(library, 2)) && readGpu(library, 2).temperatureCode == 0,
          "GPU 2 does not answer in the library started before");
    /* A new start-up is needed to see the change, since the running library keeps its four GPUs. */
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;

    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up without GPU 2 failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 3, "a start-up without GPU 2 counts %u",
          count);
    /* The lookups by UUID and by PCI address have to miss as well, so that a smaller count is not
       the whole effect of the unbinding. */
    CHECK(qzmlLibraryInitDeviceByUuid(library, uuids[2], &device) == QZML_ERROR_NOT_FOUND,
          "the UUID of GPU 2 is found");
    CHECK(qzmlLibraryInitDeviceByPciSbdf(library, "0000:3d:00.0", &device) == QZML_ERROR_NOT_FOUND,
          "the PCI address of GPU 2 is found");
    /* The indexes close up: 0, 1, 2, 3 become 0, 1, 2, and index 2 now carries the UUID that index
       3 had. */
    CHECK(uuidOf(library, 2, uuid) && strcmp(uuid, uuids[3]) == 0, "index 2 is not the GPU after it");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;

    /* qzsimBind takes the node's own number for the GPU, which is still 2 although the library has
       since used index 2 for another one. */
    CHECK(qzsimBind(2) == 0, "GPU 2 was not bound again");
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up with GPU 2 failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 4, "a start-up with GPU 2 counts %u",
          count);
    CHECK(uuidOf(library, 2, uuid) && strcmp(uuid, uuids[2]) == 0, "GPU 2 is not at its old index");
    return finish(library);
}

/* Two numberings meet here: qzsimRaiseEvent takes the node's GPU numbers, while the library
   registers and reports its own indexes. The events are marked so that a mix-up of the two shows. */
const char *agentEventsAfterAnUnbindFollowTheBoundGpus(void) {
    /* After GPU 1 of 4 is unbound, GPUs 0, 2 and 3 are the library's 0, 1 and 2. */
    static const unsigned int kBoundGpus[] = {0, 2, 3};
    QzmlLibrary *library = NULL;
    QzmlEventSet *set = NULL;
    QzmlEventData event;
    char uuids[3][QZML_DEVICE_UUID_BUFFER_SIZE];
    unsigned char data[4] = {0, 0, 0, 0};
    unsigned int count = 0, seen = 0, i;
    agentClear();
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    /* Comes before the library's start-up, so this library knows three GPUs from its beginning. */
    CHECK(qzsimUnbind(1) == 0, "GPU 1 was not unbound");
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 3, "a start-up without GPU 1 counts %u",
          count);
    CHECK(qzmlEventSetCreate(library, &set) == QZML_SUCCESS, "no event set");
    if (agentFailed()) return finish(library);
    /* Registers by library index and keeps the UUIDs under the same index, so that a delivered
       event can be compared by the index it names. */
    for (i = 0; i < 3; ++i) {
        QzmlDevice *device = NULL;
        CHECK(qzmlLibraryInitDeviceByIndex(library, i, &device) == QZML_SUCCESS &&
                  qzmlDeviceGetUUID(device, uuids[i], sizeof uuids[i]) == QZML_SUCCESS &&
                  qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set) == QZML_SUCCESS,
              "index %u not registered", i);
    }
    /* The unbound GPU reports nothing; each bound GPU's event carries its own index and UUID. */
    CHECK(qzsimRaiseEvent(1, 1, data, sizeof data) == -1, "an event raised on the unbound GPU");
    for (i = 0; i < 3; ++i) {
        /* Marks the event with the library index that it must arrive under. For i = 1 it is raised
           on the node's GPU 2 with the byte 11 and has to be delivered as index 1. */
        data[0] = (unsigned char)(10 + i);
        CHECK(qzsimRaiseEvent(kBoundGpus[i], 1, data, sizeof data) == 0, "no event on GPU %u", kBoundGpus[i]);
    }
    /* The order of arrival is not assumed: each event is judged by the index it carries. After a
       failure the loop ends, so that it does not wait five seconds for every missing event. */
    for (i = 0; i < 3 && !agentFailed(); ++i) {
        unsigned int index;
        memset(&event, 0, sizeof event);
        if (!CHECK(qzmlEventSetWait(set, &event, 5000) == QZML_SUCCESS, "event %u of 3 was not delivered", i)) break;
        index = event.deviceIdx;
        /* Byte 24 of the record is the first byte of the data raised. The range test comes first
           here and in the next check, because an index of 3 or more would read past uuids. */
        CHECK(index < 3 && event.xidData[24] == 10 + index, "the event marked %u delivered as index %u",
              event.xidData[24], index);
        CHECK(index < 3 && memcmp(event.uuid, uuids[index], 36) == 0, "index %u delivered with the UUID %.36s", index,
              event.uuid);
        /* Collects one bit for each index. Three events can set all three bits (7) only if none of
           them came twice. */
        if (index < 3) seen |= 1u << index;
    }
    CHECK(seen == 7u, "the events of the indexes %#x arrived", seen);
    CHECK(qzmlEventSetFree(library, set) == QZML_SUCCESS, "the set was not freed");
    /* The first set and the first library are closed before GPU 1 returns, because only a new
       start-up takes it in. */
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;

    /* Bound again, GPU 1 is index 1 once more, and its events are its own. */
    CHECK(qzsimBind(1) == 0, "GPU 1 was not bound again");
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up with GPU 1 failed")) return finish(NULL);
    {
        QzmlDevice *device = NULL;
        char uuid[QZML_DEVICE_UUID_BUFFER_SIZE] = "";
        /* The old set went with the old library, so the new one needs its own, and the GPU has to
           be registered again. */
        CHECK(qzmlEventSetCreate(library, &set) == QZML_SUCCESS, "no event set");
        CHECK(qzmlLibraryInitDeviceByIndex(library, 1, &device) == QZML_SUCCESS &&
                  qzmlDeviceGetUUID(device, uuid, sizeof uuid) == QZML_SUCCESS &&
                  qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set) == QZML_SUCCESS,
              "index 1 not registered");
        CHECK(qzsimRaiseEvent(1, 1, data, sizeof data) == 0, "no event on GPU 1");
        memset(&event, 0, sizeof event);
        CHECK(qzmlEventSetWait(set, &event, 5000) == QZML_SUCCESS && event.deviceIdx == 1 &&
                  memcmp(event.uuid, uuid, 36) == 0,
              "GPU 1's event, bound again, delivered as index %u with %.36s", event.deviceIdx, event.uuid);
        CHECK(qzmlEventSetFree(library, set) == QZML_SUCCESS, "the set was not freed");
    }
    return finish(library);
}

/* One monitor run as an agent makes it: a group started on the GPU, the metric of
 * that group from two samples and from the next two. */
typedef struct Monitor {
    unsigned int gpu, group, metric;
    QzmlDevice *device;
    /* Null until allocated, as device is until it is looked up; the clean-up at the end goes by
       that. metricOf() picks its pair by position in this array. */
    QzmlPfmSample *samples[3];
} Monitor;

/* The metric from samples `older` and `newer` of the monitor: its value, or -1. */
static double metricOf(const Monitor *m, unsigned int older, unsigned int newer) {
    /* The rest of the request is zeroed, so that its one entry carries no leftover status or
       value. */
    QzmlPfmMetrics request;
    memset(&request, 0, sizeof request);
    request.count = 1;
    request.sample1 = m->samples[older];
    request.sample2 = m->samples[newer];
    request.entries[0].id = m->metric;
    /* There are two answers to check, the code of the call and the status of the entry; the value
       counts only when both are 0. A failure is recorded here, and the -1 also fails the tests of
       the callers, which want values above 0 or an exact one. */
    if (!CHECK(qzmlPfmMetricsGet(&request) == QZML_SUCCESS, "no metrics of GPU %u", m->gpu)) return -1;
    if (!CHECK(request.entries[0].status == QZML_SUCCESS, "metric %u of GPU %u answers %u", m->metric, m->gpu,
               request.entries[0].status))
        return -1;
    return request.entries[0].value;
}

const char *agentMonitorSamplesOnWb2AndJd1(void) {
    /* GPU 0 is wb2, GPUs 1 and 3 jd1; the three run at once. */
    Monitor monitors[3] = {
        {0, 1, 3, NULL, {NULL, NULL, NULL}}, {1, 0, 5, NULL, {NULL, NULL, NULL}}, {3, 1, 3, NULL, {NULL, NULL, NULL}}};
    QzmlLibrary *library = NULL;
    QzmlDevice *wb1 = NULL;
    /* 9 is neither of the answers 0 and 1, so a query that writes nothing cannot pass; it is set
       again before each GPU for the same reason. */
    unsigned int supported = 9, i, k;
    agentClear();
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    /* GPU 2 (wb1) does not monitor. */
    CHECK(qzmlLibraryInitDeviceByIndex(library, 2, &wb1) == QZML_SUCCESS, "no GPU 2");
    CHECK(qzmlPfmQueryDeviceSupport(wb1, &supported) == QZML_SUCCESS && supported == 0, "GPU 2 monitors (%u)",
          supported);
    CHECK(qzmlDeviceStartPfm(wb1, 0) == QZML_ERROR_NOT_SUPPORTED, "GPU 2 starts a monitor");

    for (i = 0; i < 3; ++i) {
        Monitor *m = &monitors[i];
        QzmlReturn code;
        supported = 9;
        CHECK(qzmlLibraryInitDeviceByIndex(library, m->gpu, &m->device) == QZML_SUCCESS &&
                  qzmlPfmQueryDeviceSupport(m->device, &supported) == QZML_SUCCESS && supported == 1,
              "GPU %u does not monitor (%u)", m->gpu, supported);
        code = qzmlDeviceStartPfm(m->device, m->group);
        CHECK(code == QZML_SUCCESS, "group %u of GPU %u does not start: %d", m->group, m->gpu, code);
        for (k = 0; k < 3; ++k) CHECK(qzmlPfmSampleAlloc(&m->samples[k]) == QZML_SUCCESS, "no sample");
    }
    /* Every running monitor samples, in turn, three times. */
    for (k = 0; k < 3 && !agentFailed(); ++k)
        for (i = 0; i < 3; ++i) {
            /* Sample k is taken of all three monitors before any of them takes sample k + 1, so
               the monitors really overlap. */
            const QzmlReturn code = qzmlPfmSampleGet(monitors[i].device, monitors[i].samples[k]);
            CHECK(code == QZML_SUCCESS, "sample %u of GPU %u answers %d", k, monitors[i].gpu, code);
        }
    for (i = 0; i < 3 && !agentFailed(); ++i) {
        /* The counters moved from each sample to the next. */
        const double first = metricOf(&monitors[i], 0, 1), second = metricOf(&monitors[i], 1, 2);
        CHECK(first > 0 && second > 0, "metric %u of GPU %u is %g, then %g", monitors[i].metric, monitors[i].gpu, first,
              second);
    }
    /* Runs after a failure too. The null tests leave out devices that were not found and samples
       that were not allocated. */
    for (i = 0; i < 3; ++i) {
        CHECK(monitors[i].device == NULL || qzmlDeviceStopPfm(monitors[i].device) == QZML_SUCCESS,
              "GPU %u does not stop", monitors[i].gpu);
        for (k = 0; k < 3; ++k)
            if (monitors[i].samples[k] != NULL) qzmlPfmSampleFree(monitors[i].samples[k]);
    }
    return finish(library);
}

/* The access given back from inside the library's name query, at the line that
 * says it asks the model table: the name then comes from the table. */
static volatile int gAccessToGiveBack = -1;

/* Runs inside qzmlDeviceGetName(), on the line that announces the local list. It answers one line
   for each arming: setting the index back to -1 keeps later lines from giving the access again and
   tells the caller that the line came. */
static void giveBackAtTheTable(const char *line, uint32_t length) {
    (void)length;
    if (gAccessToGiveBack >= 0 && strstr(line, "use local list") != NULL) {
        qzsimGiveAccess((unsigned int)gAccessToGiveBack);
        gAccessToGiveBack = -1;
    }
}

/* Asks each GPU's name twice, from the driver and then with the driver refusing it, and expects
   the same text. For the second query the access is taken, the library logs its turn to the table,
   the callback gives the access back in that moment, and the look-up goes on. */
const char *agentNamesFromTheModelTableAreTheBoards(void) {
    QzmlLibrary *library = NULL;
    QzmlLogConfiguration before, log;
    unsigned int i;
    agentClear();
    memset(&before, 0, sizeof before);
    /* Nothing is attached yet, so there is nothing for finish() to close. */
    if (!CHECK(qzmlLogGetConfiguration(&before) == QZML_SUCCESS, "no log configuration")) return agentFailure();
    /* Starts from the current configuration, so that only the callback and its level change. */
    log = before;
    log.callbackLevel = QZML_LOG_LEVEL_WARNING;
    log.callback = giveBackAtTheTable;
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLogSetConfiguration(&log) == QZML_SUCCESS, "the callback was not set");
    for (i = 0; i < 4 && !agentFailed(); ++i) {
        QzmlDevice *device = NULL;
        char driver[64] = "", table[64] = "";
        QzmlReturn code;
        CHECK(qzmlLibraryInitDeviceByIndex(library, i, &device) == QZML_SUCCESS &&
                  qzmlDeviceGetName(device, driver, sizeof driver) == QZML_SUCCESS,
              "no name of GPU %u", i);
        /* The driver refuses the name; the access is back for the table's look-up. */
        CHECK(qzsimTakeAccess(i) == 0, "the access of GPU %u was not taken", i);
        /* Armed after the access is taken and before the query; from here the callback is free to
           give the access back. */
        gAccessToGiveBack = (int)i;
        code = qzmlDeviceGetName(device, table, sizeof table);
        CHECK(gAccessToGiveBack == -1, "GPU %u's name was not looked up in the table", i);
        /* Disarms the callback in case the line did not come, so that it cannot act during the
           next GPU's first query. */
        gAccessToGiveBack = -1;
        /* Covers the case in which the callback did not run. Otherwise the access is back already
           and this call is refused, which is why its answer is not checked. */
        qzsimGiveAccess(i);
        CHECK(code == QZML_SUCCESS && strcmp(table, driver) == 0, "the table names GPU %u (%s) %d \"%s\"", i, driver,
              code, table);
    }
    /* Comes before finish(), so that the callback is no longer installed during the shut-down. */
    CHECK(qzmlLogSetConfiguration(&before) == QZML_SUCCESS, "the log configuration was not put back");
    return finish(library);
}

/* The trees the sim build lays out under $TMPDIR, as an agent's own test meets
 * them: one left by a process that was killed goes at the next attach, the
 * rest stay. */
enum { kMaxTrees = 8 };

/* The directories named qzsim.* in `dir` (links not counted): how many, their paths. */
static unsigned int treesIn(const char *dir, char paths[kMaxTrees][PATH_MAX]) {
    /* Directory order is not fixed, so callers must not read a meaning into the positions of the
       paths. A directory that cannot be opened counts as empty. */
    unsigned int n = 0;
    DIR *d = opendir(dir);
    struct dirent *e;
    if (d == NULL) return 0;
    /* Stops at the size of the caller's array; an answer of 8 therefore means eight or more. */
    while ((e = readdir(d)) != NULL && n < kMaxTrees) {
        struct stat sb;
        char path[PATH_MAX];
        if (strncmp(e->d_name, "qzsim.", 6) != 0) continue;
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        /* lstat looks at the entry itself: a link named like a tree is not a directory here, even
           when it points at one. */
        if (lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode)) snprintf(paths[n++], PATH_MAX, "%s", path);
    }
    closedir(d);
    return n;
}

/* Tests the entry itself without following a link. An entry of another type answers 0 as well, so
   a caller that means "gone" must also look at errno, which lstat sets when it fails. */
static int exists(const char *path, mode_t type) {
    struct stat sb;
    return lstat(path, &sb) == 0 && (sb.st_mode & S_IFMT) == type;
}

/* Called by nftw for each entry. remove() deletes files and links but only empty directories, so
   the walk has to hand over the contents before their directory. A failure is returned and thereby
   ends the walk. */
static int removeEntry(const char *path, const struct stat *sb, int flag, struct FTW *ftw) {
    (void)sb, (void)flag, (void)ftw;
    return remove(path);
}

/* A process that attaches a node and waits, holding it, until told to go on. */
typedef struct Holder {
    /* -1 when there is no child; the clean-up then has nothing to wait for. */
    pid_t pid;
    int told; /* the end this process writes to */
    int attached;
} Holder;

/* Forks a child that owns a node and parks it between two pipes: up brings its report to the
   parent, down carries the word to go on. The parent returns once the child has reported, so the
   child's tree exists by then. The caller has to release the child through told and wait for it. */
static Holder holdANode(void) {
    Holder h = {-1, -1, 0};
    int up[2], down[2];
    char c = 0;
    if (pipe(up) != 0 || pipe(down) != 0) return h;
    h.pid = fork();
    if (h.pid == 0) {
        close(up[0]);
        close(down[1]);
        /* The result is sent either way, so the parent is not left waiting when the attach fails. */
        c = qzsimAttach(1) == 0 ? 'a' : 'f';
        /* A read of 0 bytes, the end of the pipe, counts as the word to go on; closing the
           parent's end is therefore enough to release the child. */
        if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) < 0) _exit(3);
        qzsimDetach();
        /* _exit leaves out the exit handlers and the buffered output that the child inherited from
           the test process. */
        _exit(0);
    }
    /* With the parent's own writing end closed, the read below meets the end of the pipe if the
       child dies before it reports, instead of waiting forever. */
    close(up[1]);
    close(down[0]);
    h.told = down[1];
    h.attached = h.pid > 0 && read(up[0], &c, 1) == 1 && c == 'a';
    close(up[0]);
    return h;
}

/* Builds a private TMPDIR with one tree of a living process, one of a killed process and some
   lookalikes, attaches once, and looks at what is left. The labels at the end undo the steps in
   reverse: the holder is released first, then the directory is removed and TMPDIR put back. */
const char *agentAttachRemovesTheTreesOfGoneProcesses(void) {
    const char *tmp = getenv("TMPDIR");
    /* A copy is needed because the setenv below may invalidate the string that getenv returned. */
    char *saved = tmp != NULL ? strdup(tmp) : NULL;
    char base[PATH_MAX], path[PATH_MAX], dead[PATH_MAX] = "", live[PATH_MAX] = "";
    char trees[kMaxTrees][PATH_MAX];
    unsigned int n, i;
    int status = 0;
    pid_t killed;
    Holder holder = {-1, -1, 0};
    agentClear();
    snprintf(base, sizeof base, "%s/qzsim-trees-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    if (!CHECK(mkdtemp(base) != NULL, "no directory for the trees")) goto done;
    /* Set before both forks, so that the children inherit it and lay out their trees in the same
       directory. */
    setenv("TMPDIR", base, 1);

    /* A process that holds its node while this one attaches. */
    holder = holdANode();
    if (!CHECK(holder.attached && treesIn(base, trees) == 1, "the holding process did not attach")) goto release;
    /* The tree is the only one at this point, which is how its path is known to be the holder's. */
    snprintf(live, sizeof live, "%s", trees[0]);

    /* A process that laid a node out and was killed. */
    killed = fork();
    if (killed == 0) {
        /* SIGKILL cannot be caught, so no clean-up runs and the tree stays behind. If the attach
           fails, the child exits instead and the WIFSIGNALED test below reports it. */
        if (qzsimAttach(1) == 0) kill(getpid(), SIGKILL);
        _exit(1);
    }
    if (!CHECK(killed > 0 && waitpid(killed, &status, 0) == killed && WIFSIGNALED(status),
               "the process that attached was not killed"))
        goto release;
    n = treesIn(base, trees);
    /* Of the two trees, the one that is not the holder's belongs to the killed process. The
       holder's tree must still be among them, since its owner lives. */
    for (i = 0; i < n; ++i)
        if (strcmp(trees[i], live) != 0) snprintf(dead, sizeof dead, "%s", trees[i]);
    if (!CHECK(n == 2 && dead[0] != '\0', "the killed process left no tree")) goto release;

    /* What is not a tree of a gone process: a link named as a tree, a tree of no
     * recorded owner, and what a link in the dead tree points at. */
    snprintf(path, sizeof path, "%s/qzsim.Linked", base);
    /* The link points at the dead tree, so a removal that went by name and followed links would
       reach that tree a second time. */
    CHECK(symlink(dead, path) == 0, "no link");
    snprintf(path, sizeof path, "%s/qzsim.NoOwnr", base);
    CHECK(mkdir(path, 0700) == 0, "no tree without an owner");
    snprintf(path, sizeof path, "%s/kept", base);
    CHECK(mkdir(path, 0700) == 0, "no directory outside the trees");
    snprintf(path, sizeof path, "%s/kept/file", base);
    {
        FILE *file = fopen(path, "w");
        CHECK(file != NULL && fclose(file) == 0, "no file outside the trees");
    }
    snprintf(path, sizeof path, "%s/outside", dead);
    {
        char target[PATH_MAX];
        snprintf(target, sizeof target, "%s/kept", base);
        /* A removal that followed this link would empty the directory kept outside the trees; the
           file in it is looked for after the attach. */
        CHECK(symlink(target, path) == 0, "no link in the dead tree");
    }

    if (CHECK(qzsimAttach(1) == 0, "attach failed")) {
        /* errno is checked as well because exists() also answers 0 for an entry of another type;
           ENOENT says that the path is really gone. */
        CHECK(!exists(dead, S_IFDIR) && errno == ENOENT, "the killed process's tree stays");
        CHECK(exists(live, S_IFDIR), "the holding process's tree went");
        snprintf(path, sizeof path, "%s/qzsim.Linked", base);
        CHECK(exists(path, S_IFLNK), "the link named as a tree went");
        snprintf(path, sizeof path, "%s/qzsim.NoOwnr", base);
        CHECK(exists(path, S_IFDIR), "the tree without an owner went");
        snprintf(path, sizeof path, "%s/kept/file", base);
        CHECK(exists(path, S_IFREG), "what the dead tree's link pointed at went");
        /* The holder's, the one without an owner and this process's own. */
        CHECK(treesIn(base, trees) == 3, "%u trees after the attach", treesIn(base, trees));
        qzsimDetach();
    }

release:
    /* Told to go on (or, failing that, left without a writer), the holder detaches and ends. */
    if (holder.attached) CHECK(write(holder.told, "g", 1) == 1, "the holding process was not told to go on");
    /* Closing gives the child the end of the pipe if the write did not happen. This has to precede
       the waitpid, or both processes could wait for each other. */
    if (holder.told >= 0) close(holder.told);
    if (holder.pid > 0)
        CHECK(waitpid(holder.pid, &status, 0) == holder.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "the holding process did not detach");

done:
    /* A leftover XXXXXX means that no directory was made. FTW_DEPTH visits the contents before
       their directory, as removeEntry() needs, and FTW_PHYS keeps the walk from following the
       links laid out above. */
    if (base[0] != '\0' && strstr(base, "XXXXXX") == NULL) nftw(base, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    /* An unset TMPDIR is restored as unset, not as an empty string, so that the tests after this
       one see the environment they started with. */
    if (saved != NULL) {
        setenv("TMPDIR", saved, 1);
        free(saved);
    } else {
        unsetenv("TMPDIR");
    }
    return agentFailure();
}

typedef struct PollHandles {
    /* The four handles of GPU g share the index g. They are taken once and used for every pass, so
       the passes ask through handles from before the resets. */
    QzmlDevice *device[AGENT_POLL_GPUS];
    QzmlGpu *gpu[AGENT_POLL_GPUS];
    QzmlMemory *memory[AGENT_POLL_GPUS];
    QzmlVpu *vpu[AGENT_POLL_GPUS];
} PollHandles;

/* A polling agent's getters, each asked of one GPU with 0 for an index, type
 * or cause it takes (core mask 1, one record).  ask() answers the code of
 * getter `query` on GPU g, or with `name` set only stores the getter's name;
 * -1 past the last one. */
#define ASK(fn, ...) return name != NULL ? (*name = #fn, 0) : (int)fn(__VA_ARGS__)

/* One switch serves for names and codes, so that the two cannot get out of step. The case numbers
   are the query indexes in AgentPoll's tables and must run from 0 without a gap, because
   agentQueryCount() stops at the first -1. ASK returns in both modes, so no case falls into the
   next. */
static int ask(const PollHandles *h, unsigned int query, unsigned int g, const char **name) {
    /* A call for the name passes no handles. They stay null and are not used, since ASK evaluates
       only one side of its conditional. */
    QzmlDevice *d = h != NULL ? h->device[g] : NULL;
    QzmlGpu *gpu = h != NULL ? h->gpu[g] : NULL;
    QzmlMemory *m = h != NULL ? h->memory[g] : NULL;
    QzmlVpu *v = h != NULL ? h->vpu[g] : NULL;
    char text[256];
    wchar_t wide[64];
    unsigned int u = 0, u2 = 0, states[8];
    unsigned long long ull = 0;
    QzmlBrandType brand;
    QzmlPciInfo pci;
    QzmlPciSlotInfo slot;
    QzmlDeviceProperty property;
    QzmlDispIntfSpec display;
    QzmlPcieBandWidthData bandwidth;
    QzmlMpcMode mode;
    QzmlMemoryEdcCounter edc;
    QzmlRetiredPagesCount retired;
    QzmlRetiredPage page;
    QzmlVpuUtilization vpuUtilization;
    QzmlVpuSessionMetrics session;
    QzmlReturn code;
    switch (query) {
    case 0: ASK(qzmlDeviceGetName, d, text, sizeof text);
    case 1: ASK(qzmlDeviceGetUUID, d, text, sizeof text);
    case 2: ASK(qzmlDeviceGetBrand, d, &brand);
    case 3: ASK(qzmlDeviceGetIndex, d, &u);
    case 4: ASK(qzmlDeviceGetPciInfo, d, &pci);
    case 5: ASK(qzmlDeviceGetPcieSlotInfo, d, &slot);
    case 6: ASK(qzmlDeviceGetGpuPath, d, text, sizeof text);
    case 7: ASK(qzmlDeviceGetPrimaryPath, d, text, sizeof text);
    case 8: ASK(qzmlDeviceGetRenderPath, d, text, sizeof text);
    case 9: ASK(qzmlDeviceGetIonPath, d, text, sizeof text);
    case 10: ASK(qzmlDeviceGetQzBiosVersion, d, text, sizeof text);
    case 11: ASK(qzmlDeviceGetVbiosVersion, d, text, sizeof text);
    case 12: ASK(qzmlDeviceGetQzRtosVersion, d, text, sizeof text);
    case 13: ASK(qzmlDeviceGetSerialNumber, d, sizeof text, text);
    /* The length is in characters, not in bytes: 64 for this array, whatever the size of wchar_t. */
    case 14: ASK(qzmlDeviceGetAdapterName, d, wide, (int)(sizeof wide / sizeof wide[0]));
    case 15: ASK(qzmlDeviceGetProperty, d, &property);
    case 16: ASK(qzmlDeviceCountFan, d, &u);
    case 17: ASK(qzmlDeviceGetFanSpeed, d, 0, &u);
    case 18: ASK(qzmlDeviceGetFanRpm, d, 0, &u);
    case 19: ASK(qzmlDeviceGetPowerUsage, d, &u);
    case 20: ASK(qzmlDeviceGetPerformanceState, d, &u);
    case 21: ASK(qzmlDeviceGetVeskComputeCapability, d, &u, &u2);
    case 22: ASK(qzmlDeviceCountDisplayInterface, d, &u);
    case 23: ASK(qzmlDeviceGetDisplayInterfaceSpec, d, 0, &display);
    case 24: ASK(qzmlDeviceCountGpuCores, d, &u);
    case 25: ASK(qzmlDeviceGetPcieReplayCounter, d, &ull);
    case 26: /* a measurement started, read and stopped */
        /* Handled by hand because ASK covers a single call; the name must be answered before
           anything is started. */
        if (name != NULL) return *name = "qzmlDeviceGetPcieBandWidthData", 0;
        code = qzmlDeviceStartPciePerf(d, &u);
        /* A measurement that did not start is neither read nor stopped, and the start's code
           stands for the query. */
        if (code != QZML_SUCCESS) return code;
        code = qzmlDeviceGetPcieBandWidthData(d, u, &bandwidth);
        /* Stopped whether or not the read succeeded, so that no measurement stays open. The code
           answered is the read's. */
        qzmlDeviceStopPciePerf(d, u);
        return code;
    case 27: ASK(qzmlDeviceGetMemoryAffinityStringWithinNode, d, sizeof text, text);
    case 28: ASK(qzmlDeviceGetCpuAffinityStringWithinNode, d, sizeof text, text);
    case 29: ASK(qzmlDeviceGetCpuAffinityWithinNode, d, 1, &ull);
    case 30: ASK(qzmlDeviceGetMemoryAffinityWithinNode, d, 1, &ull);
    case 31: ASK(qzmlDeviceGetMpcMode, d, &mode);
    case 32: ASK(qzmlDeviceCountSupportedVirtTypes, d, &u);
    case 33: ASK(qzmlDeviceCountAvailVirtTypes, d, &u);
    case 34: ASK(qzmlDeviceCountActiveVirtDevices, d, &u);
    case 35: ASK(qzmlDeviceGetSupportedEventTypes, d, &ull);
    case 36: ASK(qzmlGpuGetUtilization, gpu, &u);
    case 37: ASK(qzmlGpuGetEngineUtilization, gpu, 0, &u);
    case 38: ASK(qzmlGpuGetTemperature, gpu, &u);
    case 39: ASK(qzmlGpuGetTemperatureThreshold, gpu, 0, &u);
    /* The same getter as the query before, with type 1. The two share a name, so a name does not
       identify a query; its number does. */
    case 40: ASK(qzmlGpuGetTemperatureThreshold, gpu, 1, &u);
    case 41: ASK(qzmlGpuGetVoltage, gpu, &u);
    case 42: ASK(qzmlGpuGetClock, gpu, &u);
    case 43: ASK(qzmlGpuGetMaxClock, gpu, &u);
    case 44: ASK(qzmlGpuGetHWREventCounter, gpu, &u);
    case 45: ASK(qzmlGpuCoreCountMpx, gpu, 1, &u);
    case 46: ASK(qzmlGpuGetPowerManagementDefaultLimit, gpu, &u);
    case 47: ASK(qzmlGpuGetEnforcedPowerLimit, gpu, &u);
    case 48: ASK(qzmlMemoryGetTotal, m, &ull);
    case 49: ASK(qzmlMemoryGetUsed, m, &ull);
    case 50: ASK(qzmlMemoryGetUsedSystem, m, &ull);
    case 51: ASK(qzmlMemoryGetUtilization, m, &u);
    case 52: ASK(qzmlMemoryGetClock, m, &u);
    case 53: ASK(qzmlMemoryGetMaxClock, m, &u);
    case 54: ASK(qzmlMemoryGetBusWidth, m, &u);
    case 55: ASK(qzmlMemoryGetBandwidth, m, &u);
    case 56: ASK(qzmlMemoryGetSpeed, m, &u);
    case 57: ASK(qzmlMemoryGetType, m, &u);
    case 58: ASK(qzmlMemoryGetTemperature, m, &u);
    case 59: ASK(qzmlMemoryGetEdcCounter, m, &edc);
    case 60: ASK(qzmlMemoryGetVendor, m, sizeof text, text);
    case 61: ASK(qzmlMemoryGetEccMode, m, &u, &u2);
    case 62: ASK(qzmlMemoryGetRetiredPagesCount, m, &retired);
    case 63: ASK(qzmlMemoryGetRetiredPages, m, 0, 1, &page);
    case 64: ASK(qzmlMemoryGetRetiredPagesPendingStatus, m, &u);
    case 65: ASK(qzmlMemoryGetEccErrorCounter, m, 0, 0, 1, &ull);
    case 66: ASK(qzmlVpuGetUtilization, v, &vpuUtilization);
    case 67: ASK(qzmlVpuGetClock, v, &u);
    case 68: ASK(qzmlVpuGetMaxClock, v, &u);
    case 69: ASK(qzmlVpuGetCodecCapacity, v, &u, &u2);
    /* The 8 matches the length of states, which bounds what the getter may write. */
    case 70: ASK(qzmlVpuGetEncoderSessionStates, v, states, 8);
    case 71: ASK(qzmlVpuGetDecoderSessionStates, v, states, 8);
    case 72: ASK(qzmlVpuGetEncoderSessionMetrics, v, 0, &session);
    case 73: ASK(qzmlVpuGetDecoderSessionMetrics, v, 0, &session);
    /* Marks the end for the two functions below. In the name mode every other case answers 0. */
    default: return -1;
    }
}

/* Counts by asking for names until one is refused, with no GPU touched. With the cases 0 to 73 the
   answer is 74; a new case at the end is counted without a change here. */
unsigned int agentQueryCount(void) {
    const char *name = NULL;
    unsigned int count = 0;
    while (ask(NULL, count, 0, &name) == 0) ++count;
    return count;
}

/* The text is a string literal, so it stays valid and must not be freed. A number past the last
   query answers NULL. */
const char *agentQueryName(unsigned int query) {
    const char *name = NULL;
    return ask(NULL, query, 0, &name) == 0 ? name : NULL;
}

/* Set to 0 before a query and read right after it, so that its value is the number of lines from
   that one query. */
static volatile unsigned int gErrorLines;

static void countLine(const char *line, uint32_t length) {
    (void)line, (void)length;
    ++gErrorLines;
}

/* Asks every query of every GPU in four states and stores the codes for the caller to judge: in
   normal use, while the GPU itself resets, while another one resets, and with the driver refusing.
   CHECK covers only the preparation and the state changes; a getter that fails is a result here,
   not a failure. Error lines are counted in the first pass alone. */
const char *agentPollsEveryQuery(AgentPoll *poll) {
    QzmlLibrary *library = NULL;
    QzmlLogConfiguration before, log;
    PollHandles h;
    unsigned int q, g, r;
    agentClear();
    memset(poll, 0, sizeof *poll);
    memset(&h, 0, sizeof h);
    /* Guards the tables in AgentPoll, which are indexed by the query number below. */
    if (!CHECK(agentQueryCount() <= AGENT_MAX_QUERIES, "%u queries", agentQueryCount())) return agentFailure();
    memset(&before, 0, sizeof before);
    if (!CHECK(qzmlLogGetConfiguration(&before) == QZML_SUCCESS, "no log configuration")) return agentFailure();
    /* Error lines only, taken by the callback, as the agents' guide's logging advice sets it. */
    memset(&log, 0, sizeof log);
    log.callbackLevel = QZML_LOG_LEVEL_ERROR;
    log.callback = countLine;
    if (!CHECK(qzsimAttach(AGENT_POLL_GPUS) == 0, "attach failed")) return finish(NULL);
    /* Installed before the start-up, so that its error lines are counted as well. */
    CHECK(qzmlLogSetConfiguration(&log) == QZML_SUCCESS, "the callback was not set");
    gErrorLines = 0;
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) {
        /* finish() knows nothing of the log configuration, so the early ways out put it back
           themselves. */
        qzmlLogSetConfiguration(&before);
        return finish(NULL);
    }
    /* Kept before the first query sets the counter to 0. */
    poll->startUpErrorLines = gErrorLines;
    for (g = 0; g < AGENT_POLL_GPUS; ++g)
        CHECK(qzmlLibraryInitDeviceByIndex(library, g, &h.device[g]) == QZML_SUCCESS &&
                  qzmlDeviceInitGpu(h.device[g], &h.gpu[g]) == QZML_SUCCESS &&
                  qzmlDeviceInitMemory(h.device[g], &h.memory[g]) == QZML_SUCCESS &&
                  qzmlDeviceInitVpu(h.device[g], &h.vpu[g]) == QZML_SUCCESS,
              "no handles for GPU %u", g);
    if (agentFailed()) {
        qzmlLogSetConfiguration(&before);
        return finish(library);
    }
    for (q = 0; q < agentQueryCount(); ++q)
        for (g = 0; g < AGENT_POLL_GPUS; ++g) {
            /* The counter starts anew for each pair of query and GPU, so a line is charged to the
               query that caused it. */
            gErrorLines = 0;
            poll->codes[AGENT_USUAL][q][g] = ask(&h, q, g, NULL);
            poll->errorLines[q][g] = gErrorLines;
        }
    /* The later passes bring about failures on purpose and are not counted, so the callback goes
       before they begin. */
    CHECK(qzmlLogSetConfiguration(&before) == QZML_SUCCESS, "the log configuration was not put back");

    /* Each GPU resets in turn: the GPU itself answers through its own access,
     * the one before it (in a ring) with its access released. */
    for (r = 0; r < AGENT_POLL_GPUS; ++r) {
        /* Here the name is a GPU index and hides the log configuration above. Adding the number of
           GPUs first keeps the unsigned subtraction from wrapping: for r = 0 the result is the
           last GPU. Over the loop each GPU gets its turn in the released column once. */
        const unsigned int before = (r + AGENT_POLL_GPUS - 1) % AGENT_POLL_GPUS;
        /* Without the hold the answers would belong to the wrong state. The entries then stay at
           the 0 from the memset, but the recorded failure tells the caller. */
        if (!CHECK(qzsimResetStart(r) == 0, "the reset of GPU %u was not held", r)) continue;
        for (q = 0; q < agentQueryCount(); ++q) {
            poll->codes[AGENT_RESETTING][q][r] = ask(&h, q, r, NULL);
            poll->codes[AGENT_RELEASED][q][before] = ask(&h, q, before, NULL);
        }
        /* Ended before the next turn, since a second reset cannot start while one is held. */
        CHECK(qzsimResetEnd(r) == QZML_SUCCESS, "the reset of GPU %u did not end with 0", r);
    }
    /* The driver refuses every GPU's commands. */
    for (g = 0; g < AGENT_POLL_GPUS; ++g) CHECK(qzsimTakeAccess(g) == 0, "the access of GPU %u was not taken", g);
    for (q = 0; q < agentQueryCount(); ++q)
        for (g = 0; g < AGENT_POLL_GPUS; ++g) poll->codes[AGENT_REFUSED][q][g] = ask(&h, q, g, NULL);
    /* Given back before finish(), so that the node is whole again at the shut-down. */
    for (g = 0; g < AGENT_POLL_GPUS; ++g) qzsimGiveAccess(g);
    return finish(library);
}

/* The metrics of every pair of samples are the ones the counts give: with each
 * counter word 1/64 of the sample's cycles, metric 5 (group 0) answers 1.5625
 * for the first two samples and for every later pair, on wb2 and jd1 at once;
 * metric 3 (group 1) answers one value for every pair of a GPU. */
const char *agentMetricsOfEveryPairAreTheCountsOwn(void) {
    /* Four runs in two rounds of two. GPU 1 appears in both rounds, once for each group. */
    enum { kSamples = 6, kMonitors = 4 };
    /* GPU 0 is wb2, GPUs 1 and 3 jd1. */
    static const unsigned int kGpus[kMonitors] = {0, 1, 3, 1};
    static const unsigned int kGroups[kMonitors] = {0, 0, 1, 1};
    QzmlLibrary *library = NULL;
    QzmlDevice *devices[kMonitors];
    QzmlPfmSample *samples[kMonitors][kSamples];
    unsigned int m, k, round;
    agentClear();
    memset(devices, 0, sizeof devices);
    memset(samples, 0, sizeof samples);
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    /* Group 0 on every GPU first, then group 1 on GPUs 3 and 1: each round
     * runs two monitors and samples them in turn. */
    for (round = 0; round < 2 && !agentFailed(); ++round) {
        /* Round 0 covers the entries 0 and 1, round 1 the entries 2 and 3. */
        const unsigned int first = round * 2;
        for (m = first; m < first + 2; ++m) {
            CHECK(qzmlLibraryInitDeviceByIndex(library, kGpus[m], &devices[m]) == QZML_SUCCESS &&
                      qzmlDeviceStartPfm(devices[m], kGroups[m]) == QZML_SUCCESS,
                  "group %u of GPU %u does not start", kGroups[m], kGpus[m]);
            for (k = 0; k < kSamples; ++k) CHECK(qzmlPfmSampleAlloc(&samples[m][k]) == QZML_SUCCESS, "no sample");
        }
        for (k = 0; k < kSamples && !agentFailed(); ++k)
            for (m = first; m < first + 2; ++m)
                CHECK(qzmlPfmSampleGet(devices[m], samples[m][k]) == QZML_SUCCESS, "sample %u of GPU %u failed", k,
                      kGpus[m]);
        for (m = first; m < first + 2 && !agentFailed(); ++m) {
            Monitor monitor;
            /* Goes with the group the monitor runs: metric 5 is computed from group 0 here, metric
               3 from group 1. */
            const unsigned int metric = kGroups[m] == 0 ? 5 : 3;
            double firstPair;
            /* This Monitor only carries samples to metricOf(), so its device stays null. The GPU
               and the metric are used there for the request and the messages. */
            memset(&monitor, 0, sizeof monitor);
            monitor.gpu = kGpus[m];
            monitor.metric = metric;
            monitor.samples[0] = samples[m][0];
            monitor.samples[1] = samples[m][1];
            firstPair = metricOf(&monitor, 0, 1);
            /* 1/64 as a percentage is 100 / 64 = 1.5625, which is 25/16 and exact in binary;
               comparing with == is therefore sound. */
            if (metric == 5) CHECK(firstPair == 1.5625, "metric 5 of GPU %u's first pair is %.9g", kGpus[m], firstPair);
            /* Also catches the -1 that metricOf() answers when the request failed. */
            CHECK(firstPair > 0, "metric %u of GPU %u's first pair is %.9g", metric, kGpus[m], firstPair);
            /* Back to back, and the pairs of samples further apart. */
            for (k = 1; k + 1 < kSamples && !agentFailed(); ++k) {
                double value;
                /* For k = 1 to 4 this gives the neighbouring pairs (1,2) to (4,5). */
                monitor.samples[0] = samples[m][k];
                monitor.samples[1] = samples[m][k + 1];
                value = metricOf(&monitor, 0, 1);
                CHECK(value == firstPair, "metric %u of GPU %u: samples %u and %u give %.9g, the first two %.9g",
                      metric, kGpus[m], k, k + 1, value, firstPair);
                /* Only the older sample is exchanged; the newer is still sample k + 1. That gives
                   the pairs (0,2) to (0,5), which span more and more time and must still give the
                   same ratio. */
                monitor.samples[0] = samples[m][0];
                value = metricOf(&monitor, 0, 1);
                CHECK(value == firstPair, "metric %u of GPU %u: samples 0 and %u give %.9g, the first two %.9g", metric,
                      kGpus[m], k + 1, value, firstPair);
            }
        }
        /* Clears up each round before the next begins, also after a failure. Round 1 starts GPU 1
           again with another group, so its first monitor has to be stopped by then. */
        for (m = first; m < first + 2; ++m) {
            CHECK(devices[m] == NULL || qzmlDeviceStopPfm(devices[m]) == QZML_SUCCESS, "GPU %u does not stop",
                  kGpus[m]);
            for (k = 0; k < kSamples; ++k)
                if (samples[m][k] != NULL) qzmlPfmSampleFree(samples[m][k]);
        }
    }
    return finish(library);
}

/* The bytes of the heap in use in the process, as its allocator counts them. */
static size_t heapInUse(void) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || QZ_AGENT_SANITIZED
    /* A sanitizer replaces malloc with its own allocator, whose memory mallinfo2 does not see. */
    return __sanitizer_get_current_allocated_bytes();
#else
    /* mallinfo2 counts in size_t; the int fields of the older mallinfo could overflow on a large
       heap. */
    return mallinfo2().uordblks;
#endif
}

/* A monitor started and stopped again and again keeps no memory in the
 * process per start: after some pairs, twice as many more leave the heap in
 * use within what two dozen of them would take if each kept its jobs' bytes. */
const char *agentMonitorStartsAndStopsKeepNoMemory(void) {
    /* The first 80 pairs absorb what is allocated once and then kept, so that it does not count as
       growth. */
    enum { kWarmUp = 80, kPairs = 160 };
    /* Spread over the 160 measured pairs, 131072 bytes come to about 819 for each, so a larger
       loss per start fails the test while some noise in the heap does not. */
    const size_t kSlack = 128 * 1024;
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    size_t before, after;
    unsigned int i;
    agentClear();
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInitDeviceByIndex(library, 1, &device) == QZML_SUCCESS, "no GPU 1")) return finish(library);
    before = 0;
    for (i = 0; i < kWarmUp + kPairs && !agentFailed(); ++i) {
        /* Taken before start 80, when the monitor from round 79 is stopped. The second reading is
           also taken with no monitor running, so the two compare like with like. */
        if (i == kWarmUp) before = heapInUse();
        /* The two groups take turns, so that memory kept by either of them would show. */
        CHECK(qzmlDeviceStartPfm(device, i % 2) == QZML_SUCCESS, "start %u failed", i);
        CHECK(qzmlDeviceStopPfm(device) == QZML_SUCCESS, "stop %u failed", i);
    }
    after = heapInUse();
    /* A heap that shrank passes too, since only growth beyond the slack counts. */
    CHECK(after <= before + kSlack, "%u starts and stops took %zu bytes of the heap (%zu to %zu)", (unsigned)kPairs,
          after - before, before, after);
    return finish(library);
}

/* An agent's own thread that resets one GPU again and again until told to
 * stop, and counts the resets that returned. */
typedef struct Resetter {
    /* The thread works through a pointer to this structure, which must therefore stay in place
       until stopResetter() has joined it. stop and returned are atomic because both threads use
       them; the other fields are set by the starting thread. */
    QzmlDevice *device;
    atomic_int stop;
    atomic_uint returned;
    pthread_t thread;
    int started;
} Resetter;

/* The codes are left out of account, because resets that cross the node's own may be answered with
   an error. What counts is that the calls return, so the counter goes up after each of them. */
static void *resetAgain(void *arg) {
    Resetter *r = (Resetter *)arg;
    while (!atomic_load(&r->stop)) {
        qzmlDeviceReset(r->device);
        atomic_fetch_add(&r->returned, 1u);
    }
    return NULL;
}

static int startResetter(Resetter *r, QzmlLibrary *library, unsigned int index) {
    r->device = NULL;
    /* Both atomics are ready before pthread_create, since the new thread reads them at once. */
    atomic_init(&r->stop, 0);
    atomic_init(&r->returned, 0u);
    r->started = qzmlLibraryInitDeviceByIndex(library, index, &r->device) == QZML_SUCCESS &&
                 pthread_create(&r->thread, NULL, resetAgain, r) == 0;
    return r->started;
}

/* Does nothing for a thread that was not started, and clears the mark so that a second call does
   not join again. The join waits for the reset in progress, so after it the counter is final. */
static void stopResetter(Resetter *r) {
    if (!r->started) return;
    atomic_store(&r->stop, 1);
    pthread_join(r->thread, NULL);
    r->started = 0;
}

/* The node's held reset holds its own reset request and no agent's: a start
 * refused while GPU 0's access is taken leaves no hold behind for the agent's
 * next reset; while a reset is held the agent's resets of GPU 0 and GPU 1
 * return; and while an agent's threads reset GPU 0 (the held GPU) and GPU 1
 * again and again, every qzsimResetStart(0) that answers 0 holds a reset that
 * qzsimResetEnd(0) ends with 0, and one that answers -1 holds nothing. */
const char *agentHeldResetHoldsOnlyTheNodesOwnReset(void) {
    /* Three parts in turn: a start refused for want of the access, the agent's single resets
       during a hold, and two threads that reset against 100 rounds of start and end. */
    enum { kRounds = 100 };
    QzmlLibrary *library = NULL;
    QzmlDevice *gpu0 = NULL;
    Resetter resetters[2];
    unsigned int i, held = 0;
    agentClear();
    /* Zeroed so that stopResetter() passes over a thread that was not started. */
    memset(resetters, 0, sizeof resetters);
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &gpu0) == QZML_SUCCESS, "no GPU 0");

    /* Refused with GPU 0's access taken: the agent's reset afterwards returns. */
    CHECK(qzsimTakeAccess(0) == 0, "the access of GPU 0 was not taken");
    CHECK(qzsimResetStart(0) == -1, "a reset of GPU 0 was held without its access");
    CHECK(qzsimGiveAccess(0) == 0, "the access of GPU 0 was not given back");
    CHECK(qzmlDeviceReset(gpu0) == QZML_SUCCESS, "the agent's reset of GPU 0 did not answer 0");
    /* An end that is refused proves that the refused start left no hold. */
    CHECK(qzsimResetEnd(0) == -1, "a reset of GPU 0 was held after a refused start");
    if (agentFailed()) return finish(library);

    /* While the node's reset is held, the agent's own reset of GPU 0 goes on
     * and returns, and its reset of GPU 1 answers 2 at once. */
    if (CHECK(qzsimResetStart(0) == 0, "the reset of GPU 0 was not held")) {
        QzmlDevice *gpu1 = NULL;
        /* Two answers are accepted below. The point is that the call comes back at all while the
           node holds its own reset of the same GPU. */
        const QzmlReturn own = qzmlDeviceReset(gpu0);
        CHECK(own == QZML_SUCCESS || own == QZML_ERROR_DRIVER_ACCESS, "the agent's reset of GPU 0 answered %d", own);
        CHECK(qzmlLibraryInitDeviceByIndex(library, 1, &gpu1) == QZML_SUCCESS &&
                  qzmlDeviceReset(gpu1) == QZML_ERROR_DRIVER_ACCESS,
              "the agent's reset of GPU 1 did not answer 2");
        CHECK(qzsimResetEnd(0) == QZML_SUCCESS, "the held reset of GPU 0 did not end with 0");
    }
    if (agentFailed()) return finish(library);

    for (i = 0; i < 2; ++i) CHECK(startResetter(&resetters[i], library, i), "no resetting thread of GPU %u", i);
    for (i = 0; i < kRounds && !agentFailed(); ++i) {
        const int start = qzsimResetStart(0);
        /* Asked even after a refused start. The pair has to agree: either the start answers 0 and
           the end 0, or both answer -1. A start answering -1 with an end answering 0 would be a
           hold that nobody was told of. */
        const int end = qzsimResetEnd(0);
        if (start == 0) {
            /* Counted for the last message only; no number of successful holds is demanded, as
               that depends on how the threads interleave. */
            ++held;
            CHECK(end == QZML_SUCCESS, "round %u: the held reset of GPU 0 ended with %d", i, end);
        } else {
            CHECK(start == -1 && end == -1, "round %u: a start answering %d, its end %d", i, start, end);
        }
    }
    /* Reached after a failed round as well, and before any return, because the threads use the
       array on this stack. */
    for (i = 0; i < 2; ++i) stopResetter(&resetters[i]);
    /* Read after the joins, when the counters no longer change. A count of 0 would mean that the
       rounds above met no competition from that GPU's thread. */
    CHECK(atomic_load(&resetters[0].returned) > 0 && atomic_load(&resetters[1].returned) > 0,
          "the agent's resets of GPUs 0 and 1 returned %u and %u times", atomic_load(&resetters[0].returned),
          atomic_load(&resetters[1].returned));
    /* Alone again, the node's reset is held and ends with 0. */
    CHECK(qzsimResetStart(0) == 0 && qzsimResetEnd(0) == QZML_SUCCESS, "after %u held of %u, a reset alone was not",
          held, (unsigned)kRounds);
    return finish(library);
}

/* A monitor's run on its own thread, its group started: samples taken one
 * after the other, each pair's metric above 0, the monitor stopped. */
typedef struct ThreadMonitor {
    QzmlDevice *device;
    unsigned int gpu, group;
    pthread_t thread;
    int started;
    /* Empty while all is well. The thread writes its finding here instead of using CHECK, and the
       starter reports it after the join. */
    char problem[160];
} ThreadMonitor;

/* Expects a device whose monitor is already running and stops that monitor itself at the end. The
   first problem ends the sampling, but the stop and the frees still happen. */
static void *monitorOnItsThread(void *arg) {
    enum { kSamples = 24 };
    ThreadMonitor *t = (ThreadMonitor *)arg;
    QzmlPfmSample *samples[2] = {NULL, NULL};
    const unsigned int metric = t->group == 0 ? 5 : 3;
    unsigned int k;
    QzmlReturn code;
    if (qzmlPfmSampleAlloc(&samples[0]) != QZML_SUCCESS || qzmlPfmSampleAlloc(&samples[1]) != QZML_SUCCESS)
        snprintf(t->problem, sizeof t->problem, "no samples for GPU %u", t->gpu);
    /* The test of the text also keeps the loop from starting when a sample could not be allocated. */
    for (k = 0; k < kSamples && t->problem[0] == '\0'; ++k) {
        QzmlPfmMetrics request;
        code = qzmlPfmSampleGet(t->device, samples[k % 2]);
        if (code != QZML_SUCCESS) {
            snprintf(t->problem, sizeof t->problem, "sample %u of GPU %u answers %d", k, t->gpu, code);
            break;
        }
        /* The first sample has no predecessor to form a pair with. */
        if (k == 0) continue;
        memset(&request, 0, sizeof request);
        request.count = 1;
        /* The two samples take turns. For k = 3 the new counters are in samples[1], and samples[0]
           still holds those of k = 2; the next turn overwrites the older one. */
        request.sample1 = samples[(k + 1) % 2];
        request.sample2 = samples[k % 2];
        request.entries[0].id = metric;
        code = qzmlPfmMetricsGet(&request);
        /* The negated comparison also rejects a value that is not a number, which a test for <= 0
           would let through. */
        if (code != QZML_SUCCESS || request.entries[0].status != QZML_SUCCESS || !(request.entries[0].value > 0))
            snprintf(t->problem, sizeof t->problem, "metric %u of GPU %u's samples %u and %u: %d/%u, %g", metric,
                     t->gpu, k - 1, k, code, request.entries[0].status, request.entries[0].value);
    }
    code = qzmlDeviceStopPfm(t->device);
    /* An earlier problem is kept, as it probably led to this one. */
    if (code != QZML_SUCCESS && t->problem[0] == '\0')
        snprintf(t->problem, sizeof t->problem, "GPU %u does not stop: %d", t->gpu, code);
    for (k = 0; k < 2; ++k)
        if (samples[k] != NULL) qzmlPfmSampleFree(samples[k]);
    return NULL;
}

/* Every wb2 and jd1 GPU of a node of eight, its monitor started, samples on a
 * thread of its own, at the same time: each sample answers 0 and each pair
 * gives its metric. */
const char *agentMonitorsSampleOnThreadsOfTheirOwn(void) {
    enum { kMonitors = 6 };
    static const unsigned int kGpus[kMonitors] = {0, 1, 3, 4, 5, 7};
    ThreadMonitor monitors[kMonitors];
    QzmlLibrary *library = NULL;
    unsigned int i;
    agentClear();
    memset(monitors, 0, sizeof monitors);
    if (!CHECK(qzsimAttach(8) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < kMonitors; ++i) {
        ThreadMonitor *t = &monitors[i];
        t->gpu = kGpus[i];
        /* Puts GPUs 0, 3 and 5 on group 0 and GPUs 1, 4 and 7 on group 1, so both groups are
           sampled at the same time. */
        t->group = i % 2;
        if (!CHECK(qzmlLibraryInitDeviceByIndex(library, t->gpu, &t->device) == QZML_SUCCESS &&
                       qzmlDeviceStartPfm(t->device, t->group) == QZML_SUCCESS,
                   "group %u of GPU %u does not start", t->group, t->gpu))
            break;
    }
    /* Threads begin once all six monitors have started. If one did not, none is created and the
       join loop finds nothing to do. */
    for (i = 0; i < kMonitors && !agentFailed(); ++i) {
        ThreadMonitor *t = &monitors[i];
        t->started = pthread_create(&t->thread, NULL, monitorOnItsThread, t) == 0;
        CHECK(t->started, "no thread for GPU %u", t->gpu);
    }
    for (i = 0; i < kMonitors; ++i) {
        /* Goes by what was started and not by the failure record, so that threads already running
           are joined before the array they use goes away. */
        if (!monitors[i].started) continue;
        pthread_join(monitors[i].thread, NULL);
        /* The text is passed as an argument, so a percent sign in it is not read as a format. */
        CHECK(monitors[i].problem[0] == '\0', "%s", monitors[i].problem);
    }
    return finish(library);
}

/* A monitor running on GPU 1 of a node of two, left for a shut-down: the
 * agent's library, or null. */
static QzmlLibrary *gMonitorsLibrary;

/* On success the node stays attached and the library and its monitor go on running, for
   agentShutDownTheMonitor() and agentDetachTheMonitorsNode() to end in that order. On failure all
   is closed here and the library pointer is null again. */
const char *agentStartAMonitor(void) {
    QzmlDevice *device = NULL;
    QzmlPfmSample *sample = NULL;
    agentClear();
    gMonitorsLibrary = NULL;
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&gMonitorsLibrary) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryInitDeviceByIndex(gMonitorsLibrary, 1, &device) == QZML_SUCCESS &&
              qzmlDeviceStartPfm(device, 0) == QZML_SUCCESS,
          "no monitor on GPU 1");
    CHECK(qzmlPfmSampleAlloc(&sample) == QZML_SUCCESS && qzmlPfmSampleGet(device, sample) == QZML_SUCCESS,
          "no sample of GPU 1");
    /* Only the sample goes; the monitor it came from is left running for the shut-down. */
    if (sample != NULL) qzmlPfmSampleFree(sample);
    if (agentFailed()) {
        const char *problem = finish(gMonitorsLibrary);
        gMonitorsLibrary = NULL;
        return problem;
    }
    /* Returns without finish(), which would end the very state that the next call needs. */
    return agentFailure();
}

/* Shuts the library down with its monitor still running and hands the code to the caller. The node
   stays attached. It needs a successful agentStartAMonitor() before it, and the pointer is cleared
   so that the handle is not used again. */
int agentShutDownTheMonitor(void) {
    const QzmlReturn code = qzmlLibraryShutDown(gMonitorsLibrary);
    gMonitorsLibrary = NULL;
    return code;
}

/* After the shut-down: the node detached and, with `startAgain`, a new node of
 * one GPU that a new start-up counts. */
const char *agentDetachTheMonitorsNode(int startAgain) {
    QzmlLibrary *library = NULL;
    unsigned int count = 0;
    agentClear();
    /* Comes after the library's shut-down, in the same order as in finish(); the attach below then
       lays out a node of its own. */
    qzsimDetach();
    if (!startAgain) return agentFailure();
    if (!CHECK(qzsimAttach(1) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 1, "a node of one GPU counts %u", count);
    return finish(library);
}

/* One sample passed to three threads at once: two sample GPU 0 (wb2) and
 * GPU 1 (jd1) into it, the third computes metric 5 from it and a sample of
 * GPU 0.  Every sampling answers 0, and every metric 0 with its value (the
 * sample last held GPU 0's counters) or 3 (it held GPU 1's); the
 * ThreadSanitizer run checks that the calls race on nothing. */
enum { kSharedSamplings = 30 };
/* Zeroed at the start of the scenario. The devices, the samples and the barrier are set up before
   the threads exist; the plain counters are read after the joins. */
static struct {
    QzmlDevice *devices[2];
    QzmlPfmSample *shared, *ofGpu0;
    pthread_barrier_t go;
    /* Starts at 2. A sampler takes one off when it is done, and the third thread computes metrics
       until 0 is reached. */
    atomic_int samplersLeft;
    int wrongSamples[2], wrongMetrics, metrics; /* each written by one thread */
    QzmlReturn sampleCode[2], metricCode;
    unsigned int metricStatus;
} gShared;

static void *sampleTheSharedSample(void *p) {
    /* The pointer argument carries a number, 0 or 1: the GPU to sample and the slot for its
       results, so the two samplers write to different elements. */
    const size_t gpu = (size_t)p;
    QzmlDevice *device = gShared.devices[gpu];
    int k;
    /* Holds the thread until all three have arrived, so that the calls overlap from the first one
       on. */
    pthread_barrier_wait(&gShared.go);
    for (k = 0; k < kSharedSamplings; ++k) {
        const QzmlReturn code = qzmlPfmSampleGet(device, gShared.shared);
        if (code != QZML_SUCCESS) {
            ++gShared.wrongSamples[gpu];
            gShared.sampleCode[gpu] = code;
        }
    }
    atomic_fetch_sub(&gShared.samplersLeft, 1);
    return NULL;
}

static void *metricsOfTheSharedSample(void *unused) {
    (void)unused;
    pthread_barrier_wait(&gShared.go);
    /* The number of turns depends on timing and may be small; metrics records it for the message. */
    while (atomic_load(&gShared.samplersLeft) > 0) {
        QzmlPfmMetrics request;
        QzmlReturn code;
        memset(&request, 0, sizeof request);
        request.count = 1;
        /* The older sample stays fixed while the newer one is rewritten by the samplers during the
           call. */
        request.sample1 = gShared.ofGpu0;
        request.sample2 = gShared.shared;
        request.entries[0].id = QZML_PFM_METRIC_ALU_ACTIVE;
        code = qzmlPfmMetricsGet(&request);
        ++gShared.metrics;
        /* An invalid argument is a fair answer, since the shared sample may hold GPU 1's counters
           and a pair must come from one GPU. A success has to bring a status of 0 and a value
           above 0. */
        if (code == QZML_ERROR_INVALID_ARGUMENT ||
            (code == QZML_SUCCESS && request.entries[0].status == QZML_SUCCESS && request.entries[0].value > 0))
            continue;
        ++gShared.wrongMetrics;
        gShared.metricCode = code;
        gShared.metricStatus = request.entries[0].status;
    }
    return NULL;
}

const char *agentOneSampleOnThreeThreads(void) {
    QzmlLibrary *library = NULL;
    pthread_t threads[3];
    int started[3] = {0, 0, 0};
    unsigned int i;
    agentClear();
    memset(&gShared, 0, sizeof gShared);
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < 2; ++i)
        CHECK(qzmlLibraryInitDeviceByIndex(library, i, &gShared.devices[i]) == QZML_SUCCESS &&
                  qzmlDeviceStartPfm(gShared.devices[i], 0) == QZML_SUCCESS,
              "GPU %u's monitor does not start", i);
    /* Both samples start with GPU 0's counters, taken in this order, so the first metric already
       has a matching pair with the shared sample as the newer one. */
    CHECK(qzmlPfmSampleAlloc(&gShared.ofGpu0) == QZML_SUCCESS && qzmlPfmSampleAlloc(&gShared.shared) == QZML_SUCCESS &&
              qzmlPfmSampleGet(gShared.devices[0], gShared.ofGpu0) == QZML_SUCCESS &&
              qzmlPfmSampleGet(gShared.devices[0], gShared.shared) == QZML_SUCCESS,
          "no samples of GPU 0");
    if (agentFailed()) return finish(library);
    atomic_store(&gShared.samplersLeft, 2);
    /* Three parties: the two samplers and the metric thread. With a different number the threads
       would not start together, or not at all. */
    pthread_barrier_init(&gShared.go, NULL, 3);
    for (i = 0; i < 3; ++i) {
        /* Threads 0 and 1 sample the GPU of their number; thread 2 ignores its argument and
           computes the metrics. */
        started[i] = pthread_create(&threads[i], NULL, i < 2 ? sampleTheSharedSample : metricsOfTheSharedSample,
                                    (void *)(size_t)i) == 0;
        if (!CHECK(started[i], "no thread %u", i)) break;
    }
    /* The threads that started wait at the barrier for good: the test fails. */
    if (agentFailed()) return finish(library);
    /* All results are read after the joins, which makes the plain counters of the other threads
       visible here. */
    for (i = 0; i < 3; ++i) pthread_join(threads[i], NULL);
    pthread_barrier_destroy(&gShared.go);
    for (i = 0; i < 2; ++i)
        CHECK(gShared.wrongSamples[i] == 0, "%d samplings of GPU %u into the shared sample answered other than 0 (%d)",
              gShared.wrongSamples[i], i, gShared.sampleCode[i]);
    CHECK(gShared.wrongMetrics == 0, "%d of %d metrics of the shared sample answered %d with status %u",
          gShared.wrongMetrics, gShared.metrics, gShared.metricCode, gShared.metricStatus);
    for (i = 0; i < 2; ++i) CHECK(qzmlDeviceStopPfm(gShared.devices[i]) == QZML_SUCCESS, "GPU %u does not stop", i);
    qzmlPfmSampleFree(gShared.shared);
    qzmlPfmSampleFree(gShared.ofGpu0);
    return finish(library);
}

/* GPU 1 sampled `times` times, while other monitors run unread. */
static int sampleOthers(QzmlDevice *gpu1, QzmlPfmSample *sample, unsigned int times) {
    unsigned int i;
    for (i = 0; i < times; ++i)
        if (!CHECK(qzmlPfmSampleGet(gpu1, sample) == QZML_SUCCESS, "sample %u of GPU 1 failed", i)) return 0;
    /* The callers go on to their overrun checks only on this answer, as a shorter run might not
       fill the unread monitor. */
    return 1;
}

/* The samples of `device` that answer 999 before one answers 0, at most
 * `limit` of them (then -1). */
static int unknownUntilASample(QzmlDevice *device, QzmlPfmSample *sample, unsigned int limit) {
    unsigned int i;
    for (i = 0; i < limit; ++i) {
        const QzmlReturn code = qzmlPfmSampleGet(device, sample);
        /* The samples before this one all answered 999, so i is their number: three of those and
           then a 0 give 3, and a success at the first try gives 0. The good sample is left in the
           caller's buffer. */
        if (code == QZML_SUCCESS) return (int)i;
        if (!CHECK(code == QZML_ERROR_UNKNOWN, "a sample after the overrun answers %d", code)) return -1;
    }
    /* Reached when the limit ran out. The caller's test for more than 0 rejects this as well as a
       0. */
    return -1;
}

/* A monitor left running unread (GPU 0, while GPU 1 samples, as README.md's
 * node says) overruns: its samples answer 999 while they work off the
 * backlog, then 0 again with no stop and start; a stop and a start end the
 * 999s at once. */
const char *agentOverrunAnswers999WhileItsBacklogDrains(void) {
    /* 600 samples of GPU 1 are meant to overrun GPU 0, and 1000 bounds the tries for the drain, so
       a backlog that does not end fails instead of looping forever. */
    enum { kOthers = 600, kLimit = 1000 };
    QzmlLibrary *library = NULL;
    QzmlDevice *gpu0 = NULL, *gpu1 = NULL;
    QzmlPfmSample *older = NULL, *newer = NULL, *other = NULL;
    Monitor monitor;
    int unknown;
    agentClear();
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    /* The steps are chained, so a failing one keeps those after it from running with missing
       handles. */
    if (!CHECK(qzmlLibraryInitDeviceByIndex(library, 0, &gpu0) == QZML_SUCCESS &&
                   qzmlLibraryInitDeviceByIndex(library, 1, &gpu1) == QZML_SUCCESS &&
                   qzmlDeviceStartPfm(gpu0, 0) == QZML_SUCCESS && qzmlDeviceStartPfm(gpu1, 0) == QZML_SUCCESS &&
                   qzmlPfmSampleAlloc(&older) == QZML_SUCCESS && qzmlPfmSampleAlloc(&newer) == QZML_SUCCESS &&
                   qzmlPfmSampleAlloc(&other) == QZML_SUCCESS,
               "no monitors on GPUs 0 and 1"))
        return finish(library);
    CHECK(qzmlPfmSampleGet(gpu0, older) == QZML_SUCCESS, "the first sample of GPU 0 failed");

    if (sampleOthers(gpu1, other, kOthers)) {
        /* The first good sample after the drain ends up in older, replacing the one from before
           the overrun. The metric below is thus computed from two samples that both lie behind it. */
        unknown = unknownUntilASample(gpu0, older, kLimit);
        CHECK(unknown > 0, "GPU 0 left unread answers %d samples of 999 before a 0", unknown);
    }
    CHECK(qzmlPfmSampleGet(gpu0, newer) == QZML_SUCCESS, "GPU 0 does not sample after its backlog drained");
    memset(&monitor, 0, sizeof monitor);
    monitor.gpu = 0;
    monitor.metric = 5;
    monitor.samples[0] = older;
    monitor.samples[1] = newer;
    if (!agentFailed()) CHECK(metricOf(&monitor, 0, 1) == 1.5625, "metric 5 of GPU 0 after the drain is off");

    if (sampleOthers(gpu1, other, kOthers)) {
        /* One sample is enough to show the second overrun; the rest of the backlog is left in
           place for the stop and start to clear. */
        CHECK(qzmlPfmSampleGet(gpu0, newer) == QZML_ERROR_UNKNOWN, "GPU 0 left unread again does not overrun");
        CHECK(qzmlDeviceStopPfm(gpu0) == QZML_SUCCESS && qzmlDeviceStartPfm(gpu0, 0) == QZML_SUCCESS,
              "GPU 0 does not stop and start");
        /* The very first sample after the restart must succeed, in contrast to the drain above,
           which needed several. */
        CHECK(qzmlPfmSampleGet(gpu0, newer) == QZML_SUCCESS, "GPU 0 does not sample after a stop and a start");
    }
    CHECK(qzmlDeviceStopPfm(gpu0) == QZML_SUCCESS && qzmlDeviceStopPfm(gpu1) == QZML_SUCCESS, "no stops");
    qzmlPfmSampleFree(older);
    qzmlPfmSampleFree(newer);
    qzmlPfmSampleFree(other);
    return finish(library);
}

/* GPU 1's access taken while the held reset of GPU 0 has it released: the
 * reset's end cannot open it again, and GPU 1 answers 2 after its access is
 * given back, its own reset included, until a reset of another GPU opens it. */
const char *agentGpuNotReopenedAnswers2UntilAnotherReset(void) {
    /* The order of the steps makes the case: GPU 1's access has to be missing at the moment the
       reset of GPU 0 ends, and is given back after that. */
    enum { kGpus = 3 };
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    Reading before[kGpus], r;
    QzmlReturn code;
    unsigned int i;
    agentClear();
    if (!CHECK(qzsimAttach(kGpus) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < kGpus; ++i) before[i] = readGpu(library, i);
    if (!CHECK(qzsimResetStart(0) == 0, "the reset of GPU 0 was not held")) return finish(library);
    CHECK(qzsimTakeAccess(1) == 0, "the access of GPU 1 was not taken");
    CHECK(qzsimResetEnd(0) == QZML_SUCCESS, "the reset of GPU 0 did not end with 0");
    /* From here the node would let GPU 1 in again, so what it still refuses comes from an access
       that was not reopened. */
    CHECK(qzsimGiveAccess(1) == 0, "the access of GPU 1 was not given back");

    r = readGpu(library, 1);
    CHECK(released(r), "GPU 1, not opened again, answers %d/%d (%u, %u)", r.temperatureCode, r.powerCode, r.temperature,
          r.power);
    CHECK(sameReading(readGpu(library, 0), before[0]) && sameReading(readGpu(library, 2), before[2]),
          "GPUs 0 and 2 do not answer as before");
    /* Without a handle the code becomes QZML_ERROR_UNKNOWN, which the next check reports. */
    code = deviceOf(library, 1, &device) ? qzmlDeviceReset(device) : QZML_ERROR_UNKNOWN;
    CHECK(code == QZML_ERROR_DRIVER_ACCESS, "the reset of GPU 1, not opened again, answers %d", code);
    /* Read again because the refused reset must not have opened the access as a side effect. */
    r = readGpu(library, 1);
    CHECK(released(r), "GPU 1 answers %d/%d after its own reset (%d)", r.temperatureCode, r.powerCode, code);

    /* GPU 2 serves as the other GPU: its reset releases the rest and opens them again at its end,
       GPU 1 now among them. */
    CHECK(deviceOf(library, 2, &device) && qzmlDeviceReset(device) == QZML_SUCCESS, "the reset of GPU 2 failed");
    for (i = 0; i < kGpus; ++i)
        CHECK(sameReading(readGpu(library, i), before[i]), "GPU %u does not answer as before after GPU 2's reset", i);
    return finish(library);
}
