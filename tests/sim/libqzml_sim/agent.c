#include "tests/sim/libqzml_sim/agent.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qzml.h"
#include "sim/libqzml_sim/sim_attach.h"

static char failure[512];

/* Notes the first failure (and keeps it). */
static int fail(const char *format, ...) {
    if (failure[0] == '\0') {
        va_list args;
        va_start(args, format);
        vsnprintf(failure, sizeof failure, format, args);
        va_end(args);
    }
    return 0;
}

#define CHECK(cond, ...) ((cond) ? 1 : fail(__VA_ARGS__))

static const char *finish(QzmlLibrary *library) {
    if (library != NULL && qzmlLibraryShutDown(library) != QZML_SUCCESS) fail("shut-down failed");
    qzsimDetach();
    return failure;
}

/* What a polling agent reads of one GPU: the codes and values of two queries
 * that ask the driver. */
typedef struct Reading {
    QzmlReturn temperatureCode, powerCode;
    unsigned int temperature, power;
} Reading;

static Reading readGpu(QzmlLibrary *library, unsigned int index) {
    Reading r;
    QzmlDevice *device = NULL;
    QzmlGpu *gpu = NULL;
    memset(&r, 0, sizeof r);
    r.temperature = r.power = 0xAAAAAAAAu;
    r.temperatureCode = r.powerCode = QZML_ERROR_UNKNOWN;
    if (qzmlLibraryInitDeviceByIndex(library, index, &device) != QZML_SUCCESS ||
        qzmlDeviceInitGpu(device, &gpu) != QZML_SUCCESS) {
        fail("no handles for GPU %u", index);
        return r;
    }
    r.temperatureCode = qzmlGpuGetTemperature(gpu, &r.temperature);
    r.powerCode = qzmlDeviceGetPowerUsage(device, &r.power);
    return r;
}

static int sameReading(Reading a, Reading b) {
    return a.temperatureCode == b.temperatureCode && a.powerCode == b.powerCode && a.temperature == b.temperature &&
           a.power == b.power;
}

/* Both queries answer 2 with the outputs of a failed query. */
static int released(Reading r) {
    return r.temperatureCode == QZML_ERROR_DRIVER_ACCESS && r.powerCode == QZML_ERROR_DRIVER_ACCESS &&
           r.temperature == 0 && r.power == 0;
}

static int uuidOf(QzmlLibrary *library, unsigned int index, char uuid[QZML_DEVICE_UUID_BUFFER_SIZE]) {
    QzmlDevice *device = NULL;
    return qzmlLibraryInitDeviceByIndex(library, index, &device) == QZML_SUCCESS &&
           qzmlDeviceGetUUID(device, uuid, QZML_DEVICE_UUID_BUFFER_SIZE) == QZML_SUCCESS;
}

const char *agentRaisedEventIsDelivered(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    QzmlEventSet *set = NULL;
    QzmlEventData event;
    unsigned char data[QZSIM_EVENT_DATA_SIZE];
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE] = "";
    unsigned int i;
    failure[0] = '\0';
    for (i = 0; i < sizeof data; ++i) data[i] = (unsigned char)(0x40 + i);

    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    CHECK(qzmlLibraryInitDeviceByIndex(library, 1, &device) == QZML_SUCCESS, "no GPU 1");
    CHECK(qzmlDeviceGetUUID(device, uuid, sizeof uuid) == QZML_SUCCESS, "no UUID of GPU 1");
    CHECK(qzmlEventSetCreate(library, &set) == QZML_SUCCESS && set != NULL, "no event set");
    CHECK(qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set) == QZML_SUCCESS, "GPU 1 not registered");
    if (failure[0] != '\0') return finish(library);

    /* Refused: a GPU not on the node, a type beyond 24 bits, too much data. */
    CHECK(qzsimRaiseEvent(2, 1, data, 1) == -1, "an event raised on GPU 2 of 2");
    CHECK(qzsimRaiseEvent(1, 0x1000000u, data, 1) == -1, "an event of type 0x1000000 raised");
    CHECK(qzsimRaiseEvent(1, 1, data, QZSIM_EVENT_DATA_SIZE + 1) == -1, "an event with 145 bytes raised");
    /* GPU 0 is in no set; GPU 1's event of type 2 is dropped, the xid event after it delivered. */
    CHECK(qzsimRaiseEvent(0, 1, data, 4) == 0, "the event of GPU 0 not raised");
    CHECK(qzsimRaiseEvent(1, 2, data, 8) == 0, "the event of type 2 not raised");
    CHECK(qzsimRaiseEvent(1, 1, data, sizeof data) == 0, "the xid event not raised");
    if (failure[0] != '\0') return finish(library);

    memset(&event, 0xEE, sizeof event);
    /* The events are in their files already: the wait returns at once. */
    CHECK(qzmlEventSetWait(set, &event, 5000) == QZML_SUCCESS, "the raised event was not delivered");
    CHECK(event.deviceIdx == 1, "delivered for GPU %u", event.deviceIdx);
    CHECK(event.eventType == QZML_EVENT_TYPE_XID, "delivered as type %llu", (unsigned long long)event.eventType);
    CHECK(memcmp(event.uuid, uuid, 36) == 0, "delivered with the UUID %.36s, not %s", event.uuid, uuid);
    CHECK(event.xidData[0] == 1 && event.xidData[1] == 0, "xid record of version %u", event.xidData[0]);
    CHECK(memcmp(event.xidData + 24, data, sizeof data) == 0, "the xid record does not carry the data raised");
    /* Nothing else is pending for the set: GPU 0's event stays in its file. */
    CHECK(qzmlEventSetWait(set, &event, 0) == QZML_ERROR_TIMEOUT, "a second event was delivered");
    CHECK(qzmlEventSetFree(library, set) == QZML_SUCCESS, "the set was not freed");
    return finish(library);
}

const char *agentHeldResetReleasesTheOtherGpus(void) {
    enum { kGpus = 4 };
    QzmlLibrary *library = NULL;
    Reading before[kGpus];
    Reading during;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    unsigned int i;
    failure[0] = '\0';
    if (!CHECK(qzsimAttach(kGpus) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < kGpus; ++i) {
        before[i] = readGpu(library, i);
        CHECK(before[i].temperatureCode == QZML_SUCCESS && before[i].powerCode == QZML_SUCCESS,
              "GPU %u does not answer before the reset", i);
    }
    CHECK(qzsimResetEnd(0) == -1, "a reset ended that was not started");
    if (!CHECK(qzsimResetStart(0) == 0, "the reset of GPU 0 was not held")) return finish(library);
    CHECK(qzsimResetStart(1) == -1, "a second reset started while one is held");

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

    CHECK(qzsimResetEnd(1) == -1, "the reset of GPU 1 ended, which was not started");
    CHECK(qzsimResetEnd(0) == QZML_SUCCESS, "the reset of GPU 0 did not end with 0");
    for (i = 0; i < kGpus; ++i)
        CHECK(sameReading(readGpu(library, i), before[i]), "GPU %u does not answer as before after the reset", i);
    return finish(library);
}

const char *agentTakenAccessAnswers2UntilGivenBack(void) {
    QzmlLibrary *library = NULL;
    Reading before0, before1, r;
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    failure[0] = '\0';
    if (!CHECK(qzsimAttach(2) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    before0 = readGpu(library, 0);
    before1 = readGpu(library, 1);
    CHECK(before1.temperatureCode == QZML_SUCCESS && before1.powerCode == QZML_SUCCESS, "GPU 1 does not answer");

    CHECK(qzsimGiveAccess(1) == -1, "an access given back that was not taken");
    CHECK(qzsimTakeAccess(1) == 0, "the access of GPU 1 was not taken");
    CHECK(qzsimTakeAccess(1) == -1, "the access of GPU 1 was taken twice");
    r = readGpu(library, 1);
    CHECK(released(r), "GPU 1 answers %d/%d (%u, %u) without its access", r.temperatureCode, r.powerCode, r.temperature,
          r.power);
    CHECK(uuidOf(library, 1, uuid), "no UUID of GPU 1 without its access");
    CHECK(sameReading(readGpu(library, 0), before0), "GPU 0 does not answer as before");

    CHECK(qzsimGiveAccess(1) == 0, "the access of GPU 1 was not given back");
    CHECK(sameReading(readGpu(library, 1), before1), "GPU 1 does not answer as before once given back");
    return finish(library);
}

const char *agentUnboundGpuIsMissingFromANewStartUp(void) {
    QzmlLibrary *library = NULL;
    QzmlDevice *device = NULL;
    char uuids[4][QZML_DEVICE_UUID_BUFFER_SIZE];
    char uuid[QZML_DEVICE_UUID_BUFFER_SIZE];
    unsigned int count = 0, i;
    failure[0] = '\0';
    if (!CHECK(qzsimAttach(4) == 0, "attach failed")) return finish(NULL);
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "init failed")) return finish(NULL);
    for (i = 0; i < 4; ++i) CHECK(uuidOf(library, i, uuids[i]), "no UUID of GPU %u", i);

    CHECK(qzsimBind(2) == -1, "a bound GPU was bound again");
    CHECK(qzsimUnbind(2) == 0, "GPU 2 was not unbound");
    CHECK(qzsimUnbind(2) == -1, "GPU 2 was unbound twice");
    /* The library started before keeps it. */
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 4, "the running library counts %u",
          count);
    CHECK(sameReading(readGpu(library, 2), readGpu(library, 2)) && readGpu(library, 2).temperatureCode == 0,
          "GPU 2 does not answer in the library started before");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;

    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up without GPU 2 failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 3, "a start-up without GPU 2 counts %u",
          count);
    CHECK(qzmlLibraryInitDeviceByUuid(library, uuids[2], &device) == QZML_ERROR_NOT_FOUND,
          "the UUID of GPU 2 is found");
    CHECK(qzmlLibraryInitDeviceByPciSbdf(library, "0000:3d:00.0", &device) == QZML_ERROR_NOT_FOUND,
          "the PCI address of GPU 2 is found");
    CHECK(uuidOf(library, 2, uuid) && strcmp(uuid, uuids[3]) == 0, "index 2 is not the GPU after it");
    CHECK(qzmlLibraryShutDown(library) == QZML_SUCCESS, "shut-down failed");
    library = NULL;

    CHECK(qzsimBind(2) == 0, "GPU 2 was not bound again");
    if (!CHECK(qzmlLibraryInit(&library) == QZML_SUCCESS, "the start-up with GPU 2 failed")) return finish(NULL);
    CHECK(qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == 4, "a start-up with GPU 2 counts %u",
          count);
    CHECK(uuidOf(library, 2, uuid) && strcmp(uuid, uuids[2]) == 0, "GPU 2 is not at its old index");
    return finish(library);
}
