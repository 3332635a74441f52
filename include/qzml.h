/*
 * qzml.h - C interface of the GPU management library libqzml.
 *
 * Every function but qzmlErrorString returns a QzmlReturn.  The codes common to all of them are listed by the
 * QzmlReturn enumeration below; each function's own contract stands above it.
 *
 * Ownership: every handle belongs to the library.  Library, System, Device, Gpu, Memory and Vpu handles are
 * values, never pointers to read through: one object has one handle however it is looked up, the caller frees
 * none of them, and they are freed at the last qzmlLibraryShutDown (the System to Vpu handles also at a batch
 * MPC configuration that changed a device), after which they are stale.  An event set lives until
 * qzmlEventSetFree, a performance sample until qzmlPfmSampleFree, either at most until the last shut-down; event
 * sets and samples are values too, and one of a set or sample that is gone names no set or sample made after it
 * (7 and 3), whatever memory the new one took.
 * Texts, records and arrays are copied into the caller's memory; the library keeps no pointer the caller
 * passed, except the log callback.
 *
 * Threads: every function may be called from any thread, beside calls on other threads.  A call holds what it
 * reads (its objects, the kernel access of its GPU, a sample, the library and its device list) for its own length:
 * what another thread ends meanwhile (a shut-down, a batch MPC configuration, a sample's free, the release of this
 * GPU's access by another GPU's reset or MPC change) goes when the last call that holds it returns, on that call's
 * thread, and the call answers as it would have; calls that come later find it gone.  The last
 * qzmlLibraryShutDown ends the library whatever calls still hold it, and the next qzmlLibraryInit starts a new
 * one.  So no call waits for another thread's call, but these: qzmlLibraryInit, qzmlLibraryShutDown and
 * qzmlLibrarySetMpcConfigurationInBatch hold the library's start-up lock for their whole run and wait for each
 * other, each for the calls that came to the lock before it, in turn; and the performance-monitor functions of one
 * device (qzmlDeviceStartPfm, qzmlDeviceStopPfm, qzmlPfmSampleGet, qzmlPfmMetricsGet) run one at a time, the last
 * shut-down's stop of that device's monitor among them.  Calls on one performance sample from any threads (sampled
 * by several devices, read by metrics) take turns only for a copy of its record.  The look-ups of devices wait for
 * no start-up: until a start-up is complete they answer as for a library not started (count 0, look-ups 7,
 * qzmlLibraryInitSystem 999); after a start-up that failed, count 0 and look-ups 7, but the System handle is given.
 * The log callback runs under the start-up lock only (see QzmlLogCallback).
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

/* No function of this interface lets a C++ exception out: every failure is a
 * return code.  noexcept only where the language has it (C++11 on).  The header
 * compiles as C99 and C++11 (and later) with -pedantic, and as C89 and C++98
 * without it: -pedantic refuses their `long long`, which the header uses. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define QZML_NOEXCEPT noexcept
#else
#define QZML_NOEXCEPT
#endif

/* The one cancellation point of the interface, qzmlEventSetWait: not noexcept,
 * so that the unwind of a thread cancelled in it (POSIX thread cancellation)
 * passes through; it lets no other exception out either.  See "Thread
 * cancellation" below. */
#define QZML_CANCELLATION_POINT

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

/* Codes that every function may return, not repeated in the contracts:
 *   3    a null pointer argument (handle, output, buffer or input text), or a handle this library did not hand
 *        out, or one of another kind; also a library handle after its qzmlLibraryShutDown.  An input text
 *        (UUID, address, name, type id) must end within 256 bytes, else 3.
 *   999  a handle whose object is gone, or a stale one (from before the last shut-down or a batch MPC
 *        configuration); also an internal error.
 *   8    memory ran out inside the call: the call had no effect that lasts, and the library stays usable.
 *   2    the driver could not be reached, also while a reset of another GPU (qzmlDeviceReset) or an MPC mode or
 *        configuration change holds this GPU's kernel access released, or any one of several such changes that
 *        overlap (see Results for what is written then); the same call answers normally once the access is back.
 *   4    the device, its type, its chip family or its driver does not offer what is asked.
 *   A call that reaches the driver also passes the driver's refusal on: 3 for a value it rejects, 11 for its
 *   time-out, 12 when it is busy, among others.
 * No function lets a C++ exception out (QZML_NOEXCEPT).
 *
 * Checks: before it asks the driver, a call checks, in this order, and answers the first that fails:
 *   1. its pointers (handles, outputs, buffers, input texts; an input text's 256-byte bound), 3;
 *   2. the argument values it checks itself (an engine, a type, a mode, a level, a capability, a count that
 *      must not be 0...), 3, or 6 where its contract says so;
 *   3. its handles: 3 for one this library did not hand out, 999 for one whose object is gone;
 *   4. what its contract names ahead of the query: the device's kind (an MPC parent, a physical GPU...), the
 *      links of the link functions, the fan count of the fan functions;
 *   5. the support of the device and its driver: 4.
 * Checks of values that only the device can make (a core mask, a display index, a session id, a virtual GPU
 * type id, an MPC configuration or profile id, an instance index, a measurement id) come with its answer,
 * after 5: a malformed type id on a GPU without virtual GPU support answers 4, not 3.  A call has "passed its
 * checks" when 1 to 4 passed; the codes of 1 to 4 write nothing.  qzmlDeviceGetPciDeviceTopology compares its
 * two texts (4) before it resolves its handle.
 *
 * Thread cancellation (pthread_cancel, deferred type): qzmlEventSetWait is the only cancellation point, at its
 * wait for events (QZML_CANCELLATION_POINT).  A thread cancelled while it waits there, or that reaches the wait
 * with a cancellation pending, is cancelled at the wait: its cleanup handlers run, no lock of the library stays
 * held, and the set and the library stay usable by other threads.  Every other function, and the rest of
 * qzmlEventSetWait, holds cancellation off while it runs: a cancellation requested meanwhile stays pending and
 * acts at the caller's next cancellation point, after the call returned its usual answer.  Some of them wait a
 * while without being cancellation points: the retry pauses of the driver (at most 10 x 100 ms on a busy board
 * controller), the pauses of a performance sample, and the package query of qzmlSystemGetDriverVersion, which
 * waits for its programs, at most 10 s each.  Asynchronous cancellation is not supported inside any call.
 *
 * Results: unless a contract says "on success only", a number or a fixed-size record is written whenever the
 * call passed its checks, whatever the code (0 or all zero after a failure, the 4 of step 5 included); a text or
 * an array is written only on success, unless its contract says otherwise.  A released access (2) is a failure
 * of the driver query like any other: the outputs are what the same call leaves when its query fails (0, the
 * zero record, a record or array cleared before the query, entries of QZML_VPU_SESSION_NONE), never a
 * fallback's answer, never 4 or 999 because of the release.  Memory running out inside the query (8) leaves
 * the same.
 *
 * Texts (the affinity texts aside): copied only when the buffer holds the text and its NUL, over a buffer
 * cleared across its whole given length; otherwise 6 and the buffer as it was.  An int length (and that of
 * qzmlLibraryGetVersion) is taken as signed and an empty text gives 999; an unsigned length copies an empty
 * text.
 *
 * Count then fill: a Count function gives the number of entries; the matching Get takes the caller's count and
 * array, gives 6 with the array untouched when the list is longer, and otherwise clears count entries and
 * copies the list to their front.  The list can change between the two calls: after 6, count again.
 */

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
/* Constants                                                                  */
/* ------------------------------------------------------------------------- */

#define QZML_PCI_SBDF_SIZE 32    /* PCI address text field, NUL included */
#define QZML_NAME_SIZE 32        /* profile, configuration and slot names */
#define QZML_EVENT_UUID_SIZE 48  /* UUID text field of an event */
#define QZML_XID_RECORD_SIZE 168 /* driver xid record carried by an event */
#define QZML_PFM_METRICS_MAX 98  /* metric entries of one request */

/* Buffer sizes that always hold a function's text and its NUL. */
#define QZML_DEVICE_UUID_BUFFER_SIZE 37      /* qzmlDeviceGetUUID, ...GetPhyDeviceUuid, UUID entries */
#define QZML_FIRMWARE_VERSION_BUFFER_SIZE 13 /* qzmlDeviceGetQzBiosVersion, ...GetVbiosVersion, ...GetQzRtosVersion */
#define QZML_SERIAL_NUMBER_BUFFER_SIZE 65    /* qzmlDeviceGetSerialNumber */
#define QZML_MEMORY_VENDOR_BUFFER_SIZE 65    /* qzmlMemoryGetVendor */

/* Event type bits of an event mask; the xid event is the only one. */
#define QZML_EVENT_TYPE_XID 0x1ULL

/* Entry of a session-state array that no session stands behind. */
#define QZML_VPU_SESSION_NONE 0xFFFFFFFFu

/* ------------------------------------------------------------------------- */
/* Enumerations (all 32 bits wide)                                            */
/* ------------------------------------------------------------------------- */

typedef enum QzmlBrandType { QZML_BRAND_QZ = 0 } QzmlBrandType;

typedef enum QzmlMpcMode { QZML_MPC_MODE_OFF = 0, QZML_MPC_MODE_ON = 1 } QzmlMpcMode;

typedef enum QzmlEccMode { QZML_ECC_MODE_OFF = 0, QZML_ECC_MODE_ON = 1 } QzmlEccMode;

/* State of one link: 0 is down, any other value is the driver's own.  The
   last enumerator only gives the type room for every 31-bit driver value. */
typedef enum QzmlQzLinkState { QZML_QZLINK_STATE_DOWN = 0, QZML_QZLINK_STATE_MAX = 0x7FFFFFFF } QzmlQzLinkState;

/* How two PCI devices sit relative to each other. */
typedef enum QzmlDeviceTopologyLevel {
    QZML_TOPOLOGY_BOARD = 0,      /* two GPUs of one board */
    QZML_TOPOLOGY_SINGLE = 1,     /* both directly below one common ancestor */
    QZML_TOPOLOGY_MULTIPLE = 2,   /* a common ancestor higher up */
    QZML_TOPOLOGY_HOSTBRIDGE = 3, /* the common ancestor is a host bridge */
    QZML_TOPOLOGY_NONE = 4,       /* no common ancestor */
    QZML_TOPOLOGY_NUMA = 5        /* different NUMA nodes */
} QzmlDeviceTopologyLevel;

/* ------------------------------------------------------------------------- */
/* Device records                                                             */
/* ------------------------------------------------------------------------- */

typedef struct QzmlPciInfo {
    char sbdf[QZML_PCI_SBDF_SIZE]; /* dddddddd:bb:dd.f, 8-digit domain */
    uint32_t segment;              /* PCI domain */
    uint32_t bus;
    uint32_t device;
    uint32_t pciDeviceId;    /* device id << 16 | vendor id */
    uint32_t pciSubsystemId; /* subsystem id << 16 | subsystem vendor id */
    uint32_t busWidth;
    float pciMaxSpeed;    /* GT/s */
    float pciCurSpeed;    /* GT/s */
    uint32_t pciMaxWidth; /* lanes */
    uint32_t pciCurWidth;
    uint32_t pciMaxGen;
    uint32_t pciCurGen;
    int32_t rsvd[6];
} QzmlPciInfo;

typedef struct QzmlPciSlotInfo {
    uint32_t slotId;
    char slotName[QZML_NAME_SIZE];
    uint32_t rsvd[4];
} QzmlPciSlotInfo;

typedef struct QzmlDispIntfSpec {
    uint32_t type; /* display interface type */
    uint32_t width;
    uint32_t height;
    float maxRefreshRate;
    uint32_t rsvd[8];
} QzmlDispIntfSpec;

/* One PCIe bandwidth measurement of the driver: the sums are taken modulo 2^64; what the counters count,
 * their unit and wrap are the driver's. */
typedef struct QzmlPcieBandWidthData {
    uint64_t bandWidth0; /* fourth + first bandwidth counter, in the driver's unit */
    uint64_t bandWidth1; /* third + second bandwidth counter, in the driver's unit */
    uint64_t value0;     /* two further 64-bit counters of the driver's record, unchanged */
    uint64_t value1;
} QzmlPcieBandWidthData;

/* Property word of a device: one 64-bit little-endian word. */
typedef union QzmlDeviceProperty {
    uint64_t value;
    struct {
        uint32_t virtActive : 1; /* the GPU offers mediated virtual GPU types */
        uint32_t virtRole : 2;   /* 1 mediated virtual GPU, 2 guest GPU */
        uint32_t rsvd0 : 1;
        uint32_t mpcCapable : 1;
        uint32_t mpcRole : 2; /* 1 MPC parent, 2 MPC instance */
        uint32_t rsvd1 : 1;
        uint32_t qzLinkCapable : 1;
        uint32_t rsvd2 : 23;
        uint32_t rsvd3;
    } bits;
} QzmlDeviceProperty;

/* ------------------------------------------------------------------------- */
/* Memory records                                                             */
/* ------------------------------------------------------------------------- */

typedef struct QzmlMemoryEdcCounter {
    uint32_t edcCounter[4]; /* the driver's four EDC counts, in its order */
} QzmlMemoryEdcCounter;

typedef struct QzmlRetiredPagesCount {
    uint32_t pageCount[2]; /* the driver's counts of pages retired for cause 0, cause 1 */
} QzmlRetiredPagesCount;

typedef struct QzmlRetiredPage {
    uint64_t value0;
    uint64_t value1;
    uint64_t rsvd[5];
} QzmlRetiredPage;

/* ------------------------------------------------------------------------- */
/* Video engine records                                                       */
/* ------------------------------------------------------------------------- */

typedef struct QzmlVpuUtilization {
    uint32_t utilization; /* mean over all cores */
    uint32_t rsvd0;
    uint32_t encoderUtilization; /* mean over encoder cores, 0 without */
    uint32_t decoderUtilization; /* mean over decoder cores, 0 without */
    uint32_t rsvd1[2];
} QzmlVpuUtilization;

typedef struct QzmlVpuSessionMetrics {
    uint32_t sessionId;
    uint32_t metric[6];
    uint32_t codecFormat;
    uint32_t rsvd[4];
} QzmlVpuSessionMetrics;

/* ------------------------------------------------------------------------- */
/* MPC records                                                                */
/* ------------------------------------------------------------------------- */

typedef struct QzmlMpcProfile {
    uint32_t id;
    uint32_t coreCount;
    uint64_t memorySizeMB; /* MiB */
    char name[QZML_NAME_SIZE];
    uint32_t rsvd[10];
} QzmlMpcProfile;

typedef struct QzmlMpcConfiguration {
    uint32_t id;
    char name[QZML_NAME_SIZE];
    int32_t profileId[16]; /* profile of each instance, -1 unused */
    uint32_t rsvd[24];
} QzmlMpcConfiguration;

/* ------------------------------------------------------------------------- */
/* Link records                                                               */
/* ------------------------------------------------------------------------- */

typedef struct QzmlQzLinkSpec {
    uint32_t version;
    uint32_t bandWidth; /* as the driver reports it */
    uint32_t linkNum;   /* links are numbered 0 .. linkNum - 1 */
    uint32_t rsvd[4];
} QzmlQzLinkSpec;

typedef struct QzmlQzLinkLayout {
    uint32_t localLinkId;
    uint32_t remoteLinkId;
    uint32_t rsvd[4];
} QzmlQzLinkLayout;

typedef struct QzmlQzLinkBandWidthData {
    uint64_t counter[4];
} QzmlQzLinkBandWidthData;

/* ------------------------------------------------------------------------- */
/* Virtualization records                                                     */
/* ------------------------------------------------------------------------- */

typedef struct QzmlVirtType {
    char typeId[16];
    char name[32];
    char deviceApi[16];
    uint32_t maxResolutionWidth;
    uint32_t maxResolutionHeight;
    uint32_t frameBuffer;
    uint32_t maxEncodeNum;
    uint32_t maxDecodeNum;
    uint32_t maxInstances;
    uint32_t maxVirtualDisplay;
    uint32_t rsvd[11];
} QzmlVirtType;

/* ------------------------------------------------------------------------- */
/* Event records                                                              */
/* ------------------------------------------------------------------------- */

/* An event names its GPU twice: deviceIdx is the GPU's position in the library's order at its start-up, which
 * a later start-up may give another GPU (after an unbind); uuid is the GPU's own, the key to keep. */
typedef struct QzmlEventData {
    uint32_t deviceIdx; /* position in the library's device order */
    uint32_t rsvd0;
    uint64_t eventType;              /* QZML_EVENT_TYPE_XID */
    char uuid[QZML_EVENT_UUID_SIZE]; /* 36 characters, 8-4-4-4-12 in lower case, then a zero byte */
    /* The driver's xid record, byte for byte: bytes 0-1 its version (1), 16-23 the event's time in seconds since
     * the epoch (little-endian), 24-167 the driver's own, passed on unread; which of them hold the xid code is
     * the driver's format. */
    uint8_t xidData[QZML_XID_RECORD_SIZE];
    uint8_t rsvd[48];
} QzmlEventData;

/* ------------------------------------------------------------------------- */
/* Per-process records                                                        */
/* ------------------------------------------------------------------------- */

typedef struct QzmlProcessMemoryUsage {
    uint64_t pid;
    uint64_t usedMemory;
    uint64_t rsvd[2];
} QzmlProcessMemoryUsage;

typedef struct QzmlProcessGpuUtilization {
    uint32_t pid;
    uint32_t utilization[6];
    uint32_t rsvd[4];
} QzmlProcessGpuUtilization;

/* ------------------------------------------------------------------------- */
/* Performance monitoring records                                             */
/* ------------------------------------------------------------------------- */

/* The metrics of qzmlPfmMetricsGet, by QzmlPfmMetric.id; no other id exists (its entry gets status 4).  Each is
 * a percentage from the counter totals of two samples of a device that counts the metric's counter group
 * (qzmlDeviceStartPfm; an entry of a metric whose group it does not count gets status 3), averaged over the
 * sampled cells:
 *   QZML_PFM_METRIC_WAVE_OCCUPANCY, group 1: how full the compute wave slots were, 100 x the filled slots counted
 *     (wb2: USC_SM_FILLED_COMPUTE, jd1: WM_WAVE_FILLED_CDM) per elapsed cycle and per slot (48 slots a cell on
 *     wb2, 24 on jd1).
 *   QZML_PFM_METRIC_ALU_ACTIVE, group 0: how busy the matrix units were, 100 x the active cycles counted
 *     (wb2: USC_ACTIVE_CYCLES_MMA, jd1: MP_ACTIVE_CYCLE_TCE_ALU_ANY) per elapsed cycle.
 * An entry whose samples lack the counter, or span no cycle, gets status 999 and the value 0. */
#define QZML_PFM_METRIC_WAVE_OCCUPANCY 3
#define QZML_PFM_METRIC_ALU_ACTIVE 5

typedef struct QzmlPfmMetric {
    uint32_t id;     /* metric to compute (in): QZML_PFM_METRIC_* */
    uint32_t status; /* QzmlReturn of this entry (out) */
    double value;    /* (out) */
    uint8_t rsvd[24];
} QzmlPfmMetric;

/* A metric request: count entries computed from the two samples. */
typedef struct QzmlPfmMetrics {
    uint32_t rsvd;
    uint32_t count; /* 1 .. QZML_PFM_METRICS_MAX */
    QzmlPfmSample *sample1;
    QzmlPfmSample *sample2;
    QzmlPfmMetric entries[QZML_PFM_METRICS_MAX];
} QzmlPfmMetrics;

/* The function prototypes.  The library's own sources define
 * QZML_NO_FUNCTION_PROTOTYPES: inside the library no function calls an exported
 * one, so a failure travels to the one guard of the call the caller made. */
#ifndef QZML_NO_FUNCTION_PROTOTYPES

/* ------------------------------------------------------------------------- */
/* Library                                                                    */
/* ------------------------------------------------------------------------- */

/* Starts the library and stores a new library handle in *library; every handle goes to qzmlLibraryShutDown
 * once.  The first call enumerates the GPUs; later calls share that library (and start it again after a batch
 * MPC configuration left it shut down).  Fails with the start-up's code: 1 driver not loaded, 9 or 10 driver
 * too old or too new, or the code of the one device that could not be built; 8 when 1024 library handles are
 * live.  On failure *library is null.  A host whose driver has no GPU bound starts with no devices. */
QZML_API QzmlReturn qzmlLibraryInit(QzmlLibrary **library) QZML_NOEXCEPT;
/* Ends a library handle.  The last one ends the library: every System, Device, Gpu, Memory and Vpu handle
 * becomes stale (999), every event set and performance sample is freed, every device's running monitor is
 * stopped, and the next qzmlLibraryInit starts a new library that sees the node as it is then.  3 for a handle
 * that is not live (never handed out, or shut down already).  It waits for no call on another thread but the
 * start-up lock's three (see "Threads") and, to stop a device's monitor, the monitor call on that device in
 * progress, if any: a call that runs meanwhile keeps the objects it holds and answers from them, but makes no
 * event set or sample of the ended library (3 and 999); a call that comes later answers 999.  A monitor of the
 * ended library sends its GPU nothing more, so that it never stops or restarts a newer library's monitor of
 * the same GPU: a call that held its device across the end answers 999 to qzmlDeviceStartPfm, 0 to
 * qzmlDeviceStopPfm, and 999 to qzmlPfmSampleGet as a monitor that does not run does (logged the same).  A
 * running monitor's stop that the driver refuses is sent once more; one refused again leaves the GPU sampling
 * for the ended library, and the GPU's next qzmlDeviceStartPfm sends that stop before its own command: while the
 * driver still refuses it, the start answers 999, logged "start pfm failed: the sampling of an ended library
 * could not be stopped", and starts nothing.  The ended monitor's counter memory is kept until its stop, or a
 * start of the GPU sent after it, is seen to finish (the GPU takes its commands in order).  From a
 * log callback of a start-up, a shut-down or a batch MPC configuration of the same thread: 12, nothing done
 * (see QzmlLogCallback). */
QZML_API QzmlReturn qzmlLibraryShutDown(QzmlLibrary *library) QZML_NOEXCEPT;
/* The library's version text, "2.1.0": length (taken as signed) needs 6 bytes, else 6. */
QZML_API QzmlReturn qzmlLibraryGetVersion(QzmlLibrary *library, char *version, unsigned int length) QZML_NOEXCEPT;
/* Number of devices in the library's order: physical GPUs, MPC parents, MPC instances and guest GPUs
 * (mediated virtual GPUs are not counted); 0 while the library is not started. */
QZML_API QzmlReturn qzmlLibraryCountDevice(QzmlLibrary *library, unsigned int *count) QZML_NOEXCEPT;
/* The System handle.  999 while the library has no System object (after a batch MPC configuration, until
 * the next qzmlLibraryInit). */
QZML_API QzmlReturn qzmlLibraryInitSystem(QzmlLibrary *library, QzmlSystem **system) QZML_NOEXCEPT;
/* The device at index 0 .. count - 1 of the library's order (ascending internal id); 7 for an index not below
 * qzmlLibraryCountDevice. */
QZML_API QzmlReturn qzmlLibraryInitDeviceByIndex(QzmlLibrary *library, unsigned int index,
                                                 QzmlDevice **device) QZML_NOEXCEPT;
/* The device whose UUID text is exactly uuid (case counts); 7 when none is. */
QZML_API QzmlReturn qzmlLibraryInitDeviceByUuid(QzmlLibrary *library, const char *uuid,
                                                QzmlDevice **device) QZML_NOEXCEPT;
/* The device at a PCI address "dddd:bb:dd.f": a domain of 4 to 8 hex digits, bus and device of 2, function
 * of 1, either case; any other form gives 3.  7 when no device is there.  An MPC parent and its instances share
 * one address: the parent is found. */
QZML_API QzmlReturn qzmlLibraryInitDeviceByPciSbdf(QzmlLibrary *library, const char *pciSbdf,
                                                   QzmlDevice **device) QZML_NOEXCEPT;

/* Applies configurationIds[i] to devices[i], switching MPC on first where it is off; devices are taken in
 * ascending UUID order, and a device named twice gets its first id.  Every device is checked before any
 * change: 4 for one that is an MPC instance or not MPC capable, or the code of reading its property or UUID;
 * count 0 changes nothing and gives 0.  After the first change every System, Device, Gpu, Memory and Vpu handle
 * is stale and every device's monitor stopped as by the last qzmlLibraryShutDown (a call on another thread that
 * reached a device before the change makes no handle of it or its parts after it: 999), and on success the
 * library is left shut down until the next qzmlLibraryInit (count 0, lookups 7, qzmlLibraryInitSystem 999).  A
 * failing step (7 a device not found again, or the code of the mode switch or the configuration: 3 for an id the
 * device does not support) switches MPC off again on the devices this call switched on and returns that code with
 * the library started.  Each change releases the other GPUs as qzmlDeviceSetMpcMode does, overlapping changes of
 * other GPUs included (a change whose device one of them holds answers 2, a failing step); the restart after it
 * opens every GPU's access anew, whatever a change still in flight on another thread holds (its handles are stale
 * then). */
QZML_API QzmlReturn qzmlLibrarySetMpcConfigurationInBatch(QzmlLibrary *library, unsigned int count,
                                                          QzmlDevice *const *devices,
                                                          const unsigned int *configurationIds) QZML_NOEXCEPT;

/* Deprecated: free nothing (handles are freed at the last shut-down) and only log a warning.  0 for any
 * value once handed out as a handle of the kind, even a stale one; 3 for any other value. */
QZML_API QzmlReturn qzmlLibraryFreeSystem(QzmlSystem *system) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlLibraryFreeDevice(QzmlDevice *device) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* System                                                                     */
/* ------------------------------------------------------------------------- */

/* The installed driver package's version text (an empty text is copied); 999 when it cannot be found.  Where
 * the driver's version file gives none, the package managers are asked: each program starts by absolute path
 * with none of the caller's variables, descriptors, signal actions, signal mask, working directory or umask (it
 * runs in "/" with umask 022), and one that runs past 10 s is ended and counts as finding nothing, so the call
 * returns within about 40 s whatever the programs do. */
QZML_API QzmlReturn qzmlSystemGetDriverVersion(QzmlSystem *system, char *version, unsigned int length) QZML_NOEXCEPT;
/* The name of process pid: its command line up to the first NUL.  7 no such process; 5 its command line may
 * not be read. */
QZML_API QzmlReturn qzmlSystemGetProcessName(QzmlSystem *system, unsigned int pid, char *name,
                                             unsigned int length) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: components and virtual GPUs                                        */
/* ------------------------------------------------------------------------- */

/* The handle of the device's one GPU, memory or video component (the same handle every time). */
QZML_API QzmlReturn qzmlDeviceInitGpu(QzmlDevice *device, QzmlGpu **gpu) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceInitMemory(QzmlDevice *device, QzmlMemory **memory) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceInitVpu(QzmlDevice *device, QzmlVpu **vpu) QZML_NOEXCEPT;
/* The device of the active mediated virtual GPU with exactly this UUID text under a physical GPU; kept by
 * its parent.  7 when no active virtual GPU of the parent has it. */
QZML_API QzmlReturn qzmlDeviceInitVirtDevice(QzmlDevice *device, const char *uuid,
                                             QzmlDevice **virtDevice) QZML_NOEXCEPT;

/* Deprecated: free nothing and only log; codes as qzmlLibraryFreeSystem. */
QZML_API QzmlReturn qzmlDeviceFreeGpu(QzmlGpu *gpu) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceFreeMemory(QzmlMemory *memory) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceFreeVpu(QzmlVpu *vpu) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceFreeVirtDevice(QzmlDevice *virtDevice) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: identity and board                                                 */
/* ------------------------------------------------------------------------- */

/* Position in the library's device order (what qzmlLibraryInitDeviceByIndex takes); written on success only.
 * 4 for a mediated virtual GPU; 7 for a device that is not in the order; 999 when no library lives. */
QZML_API QzmlReturn qzmlDeviceGetIndex(QzmlDevice *device, unsigned int *index) QZML_NOEXCEPT;
/* The UUID, 36 characters in 8-4-4-4-12 form: length (signed) needs QZML_DEVICE_UUID_BUFFER_SIZE, else 6.
 * 999 for a device without one (guest driver mode). */
QZML_API QzmlReturn qzmlDeviceGetUUID(QzmlDevice *device, char *uuid, int length) QZML_NOEXCEPT;
/* The model name (length signed); 999 for an empty name, 7 when neither the driver nor the model table names
 * the GPU, 4 for a mediated virtual GPU. */
QZML_API QzmlReturn qzmlDeviceGetName(QzmlDevice *device, char *name, int length) QZML_NOEXCEPT;
/* Always QZML_BRAND_QZ on success. */
QZML_API QzmlReturn qzmlDeviceGetBrand(QzmlDevice *device, QzmlBrandType *brand) QZML_NOEXCEPT;
/* The PCI record, cleared first (all zero after a failure).  4 for a device without PCIe access (a mediated
 * virtual GPU); 999 for an address the device reports malformed. */
QZML_API QzmlReturn qzmlDeviceGetPciInfo(QzmlDevice *device, QzmlPciInfo *pciInfo) QZML_NOEXCEPT;
/* The PCIe slot record (slot name at most 31 characters). */
QZML_API QzmlReturn qzmlDeviceGetPcieSlotInfo(QzmlDevice *device, QzmlPciSlotInfo *slotInfo) QZML_NOEXCEPT;
/* Device-node paths: the GPU's misc node (/dev/qzgpu.N), its DRM card and render nodes and its ion node.
 * 4 where the device has none (no card or render node for an MPC parent or a mediated virtual GPU, no ion
 * node unless the driver names one). */
QZML_API QzmlReturn qzmlDeviceGetGpuPath(QzmlDevice *device, char *path, unsigned int length) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetPrimaryPath(QzmlDevice *device, char *path, unsigned int length) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetRenderPath(QzmlDevice *device, char *path, unsigned int length) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetIonPath(QzmlDevice *device, char *path, unsigned int length) QZML_NOEXCEPT;
/* Firmware version as "major.minor.patch"; any fits in QZML_FIRMWARE_VERSION_BUFFER_SIZE.  4 when the driver
 * reports no version of that part. */
QZML_API QzmlReturn qzmlDeviceGetQzBiosVersion(QzmlDevice *device, char *version, unsigned int length) QZML_NOEXCEPT;
/* The same as qzmlDeviceGetQzBiosVersion. */
QZML_API QzmlReturn qzmlDeviceGetVbiosVersion(QzmlDevice *device, char *version, unsigned int length) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetQzRtosVersion(QzmlDevice *device, char *version, unsigned int length) QZML_NOEXCEPT;
/* Note: the length comes before the buffer.  The board's serial number, at most 64 characters
 * (QZML_SERIAL_NUMBER_BUFFER_SIZE); 4 when the board's information ROM has none. */
QZML_API QzmlReturn qzmlDeviceGetSerialNumber(QzmlDevice *device, unsigned int length,
                                              char *serialNumber) QZML_NOEXCEPT;
/* The adapter name in wide characters (length counts wchar_t, signed, and must exceed the name's length;
 * 999 for an empty name).  The Linux driver reports none: the answer is 4. */
QZML_API QzmlReturn qzmlDeviceGetAdapterName(QzmlDevice *device, wchar_t *name, int length) QZML_NOEXCEPT;
/* On a mediated virtual GPU: the UUID of the physical GPU behind it (QZML_DEVICE_UUID_BUFFER_SIZE); 4 on any
 * other device, 999 when that GPU is gone. */
QZML_API QzmlReturn qzmlDeviceGetPhyDeviceUuid(QzmlDevice *device, char *uuid, unsigned int length) QZML_NOEXCEPT;
/* The property word (virtual, MPC and link roles and capabilities); all zero after a failure. */
QZML_API QzmlReturn qzmlDeviceGetProperty(QzmlDevice *device, QzmlDeviceProperty *property) QZML_NOEXCEPT;

/* Fans: the count, then one fan's speed, in percent of that fan's maximum speed, or its revolutions per
 * minute.  The latter ask the fan count first and write nothing when it fails (its code), on 4 for a board
 * without fans and on 3 for a fan not below the count; past those checks the value is written whatever the
 * code. */
QZML_API QzmlReturn qzmlDeviceCountFan(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetFanSpeed(QzmlDevice *device, unsigned int fan, unsigned int *speed) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetFanRpm(QzmlDevice *device, unsigned int fan, unsigned int *rpm) QZML_NOEXCEPT;
/* Board power usage, as the driver reports it: its reading is passed on unchanged, in the driver's unit. */
QZML_API QzmlReturn qzmlDeviceGetPowerUsage(QzmlDevice *device, unsigned int *power) QZML_NOEXCEPT;
/* The performance state; the setter takes 0 .. 15 (else 3). */
QZML_API QzmlReturn qzmlDeviceGetPerformanceState(QzmlDevice *device, unsigned int *state) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceSetPerformanceState(QzmlDevice *device, unsigned int state) QZML_NOEXCEPT;
/* Compute capability of the chip family (1.0, 2.1, 2.2 or 3.1); written on success only.  4 for a mediated
 * virtual GPU or an unknown family. */
QZML_API QzmlReturn qzmlDeviceGetVeskComputeCapability(QzmlDevice *device, unsigned int *major,
                                                       unsigned int *minor) QZML_NOEXCEPT;
/* Display outputs: the count, then one output by index (below the count, else 3; 4 for a board without
 * outputs); the record is all zero after a failure. */
QZML_API QzmlReturn qzmlDeviceCountDisplayInterface(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetDisplayInterfaceSpec(QzmlDevice *device, unsigned int index,
                                                      QzmlDispIntfSpec *spec) QZML_NOEXCEPT;
/* Number of GPU cores. */
QZML_API QzmlReturn qzmlDeviceCountGpuCores(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
/* Resets the GPU.  Every other GPU's kernel access is released during the reset (their calls answer 2) and
 * opened again whatever the reset gave; this GPU's video queries answer 2 while its render node reopens.  A call
 * of another GPU that is at the driver meanwhile keeps its access and answers from it: the reset waits for no
 * call, and no call (sample functions, other GPUs' calls) waits for the reset.  Resets and MPC changes of
 * several GPUs may overlap, none waiting for another: each holds the GPUs it released until it returns, a GPU's
 * calls answer 2 while any of them holds it, and it is opened again when the last one holding it returns (left
 * released when that one is an accepted MPC change, see qzmlDeviceSetMpcMode).  Another GPU's reset or MPC
 * change while this one runs answers 2, its own access being released, and opens again only what no other
 * change still holds.  A GPU whose driver refuses that opening (its access lost meanwhile) stays closed: its
 * calls that ask the driver answer 2 from then on, once the driver serves it again too and its own reset
 * among them, until the end of a reset of another GPU opens it, or the next start of the library.
 * 4 for a mediated virtual GPU.  4 also when the driver does not offer a reset: the GPU's render node is
 * closed then and not opened again, so its video queries answer 4 until its kernel access is opened anew (at
 * the next start of the library, after the last qzmlLibraryShutDown, or at the end of another GPU's reset). */
QZML_API QzmlReturn qzmlDeviceReset(QzmlDevice *device) QZML_NOEXCEPT;

/* PCIe replay counter, and bandwidth counting in the driver: a start gives the measurement id (written
 * whatever the code) that the reads and the stop take; the library keeps no record of it.  The bandwidth data
 * is written on success only, 4 where the device or its driver does not count bandwidth; what a measurement
 * counts from its start is the driver's.  The replay counter is the driver's 64-bit count, unchanged: no call
 * of this interface resets it, and its wrap is the driver's. */
QZML_API QzmlReturn qzmlDeviceGetPcieReplayCounter(QzmlDevice *device, unsigned long long *counter) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceStartPciePerf(QzmlDevice *device, unsigned int *measurementId) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetPcieBandWidthData(QzmlDevice *device, unsigned int measurementId,
                                                   QzmlPcieBandWidthData *data) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceStopPciePerf(QzmlDevice *device, unsigned int measurementId) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: CPU and memory affinity                                            */
/* ------------------------------------------------------------------------- */

/* The kernel's texts (length first): the device's NUMA node ("1"), and its CPU list ("0-7,16-23").  The size
 * test comes first: 6 when length is not above the text's length (so 0 always gives 6); otherwise the buffer
 * is cleared and the text copied even when the code is not 0 (the text is then empty).  999 when the
 * device is in no NUMA node; 2 when the kernel's file cannot be read; 4 without affinity data. */
QZML_API QzmlReturn qzmlDeviceGetMemoryAffinityStringWithinNode(QzmlDevice *device, unsigned int length,
                                                                char *affinity) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetCpuAffinityStringWithinNode(QzmlDevice *device, unsigned int length,
                                                             char *affinity) QZML_NOEXCEPT;
/* Bitmasks of count words (count 0 gives 3): bit b of word w stands for CPU (or node) 64 * w + b.  On success
 * all count words are cleared and filled; words beyond count are dropped.  999 when the kernel's text does not
 * convert (or the device is in no NUMA node); the array is written on success only. */
QZML_API QzmlReturn qzmlDeviceGetCpuAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                       unsigned long long *cpuSet) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMemoryAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                          unsigned long long *nodeSet) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: MPC partitioning                                                   */
/* ------------------------------------------------------------------------- */

/* QZML_MPC_MODE_ON for an MPC parent or instance, else QZML_MPC_MODE_OFF. */
QZML_API QzmlReturn qzmlDeviceGetMpcMode(QzmlDevice *device, QzmlMpcMode *mode) QZML_NOEXCEPT;
/* Switches MPC partitioning on (1) or off (0; other values 3); 4 for a device that is not MPC capable.  Every
 * other GPU's kernel access is released for the change: after a failed change it is opened again, after a
 * successful one it stays released (2) until another device's qzmlDeviceReset opens it again (its own reset
 * answers 2 and opens only the others) or the library is started anew (last qzmlLibraryShutDown, then
 * qzmlLibraryInit), and the device's own video queries answer 4.  While resets or MPC changes of other GPUs
 * overlap the change, a GPU stays released (2) as long as any of them holds it: a failed change opens again
 * only what no other change holds, a successful one opens nothing, and a GPU whose last holder is a reset or
 * a failed change opens when that one returns.  A change while another GPU's change holds this device's own
 * access released answers 2, and opens again only what no other change holds.  The device list is not rebuilt either:
 * qzmlLibrarySetMpcConfigurationInBatch does both. */
QZML_API QzmlReturn qzmlDeviceSetMpcMode(QzmlDevice *device, unsigned int mode) QZML_NOEXCEPT;
/* On an MPC parent (4 otherwise): the active configuration, and the supported one with this name (7 when none
 * has it); all zero after a failure. */
QZML_API QzmlReturn qzmlDeviceGetMpcConfiguration(QzmlDevice *device,
                                                  QzmlMpcConfiguration *configuration) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMpcConfigurationByName(QzmlDevice *device, const char *name,
                                                        QzmlMpcConfiguration *configuration) QZML_NOEXCEPT;
/* On an MPC parent (4 otherwise): applies one of its supported configurations (3 for an id none has);
 * releases the other GPUs' kernel access as qzmlDeviceSetMpcMode does, also while other changes overlap. */
QZML_API QzmlReturn qzmlDeviceSetMpcConfiguration(QzmlDevice *device, unsigned int id) QZML_NOEXCEPT;
/* On an MPC instance (4 otherwise): its profile, and its index within its parent. */
QZML_API QzmlReturn qzmlDeviceGetMpcProfileInfo(QzmlDevice *device, QzmlMpcProfile *profile) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMpcInstanceIndex(QzmlDevice *device, unsigned int *index) QZML_NOEXCEPT;

/* Profiles and configurations an MPC parent supports (4 on other devices), count then fill (the count is 0
 * after a failure). */
QZML_API QzmlReturn qzmlDeviceCountSupportedMpcProfiles(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetSupportedMpcProfiles(QzmlDevice *device, unsigned int count,
                                                      QzmlMpcProfile *profiles) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceCountSupportedMpcConfigurations(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetSupportedMpcConfigurations(QzmlDevice *device, unsigned int count,
                                                            QzmlMpcConfiguration *configurations) QZML_NOEXCEPT;

/* Instances of an MPC parent (4 for any other device), in ascending internal id: the count (written on
 * success only), the handles (6 when count is below the number of instances; entries after the last
 * instance are not written; 8 when a handle cannot be made ends the fill, the handles stored before it
 * stay), and one instance by index (below the number, else 3). */
QZML_API QzmlReturn qzmlDeviceCountMpcInstances(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMpcInstances(QzmlDevice *device, unsigned int count,
                                              QzmlDevice **instances) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMpcInstanceByIndex(QzmlDevice *device, unsigned int index,
                                                    QzmlDevice **instance) QZML_NOEXCEPT;
/* On an MPC instance (4 otherwise): the handle of its parent; 999 when the parent is gone. */
QZML_API QzmlReturn qzmlDeviceGetMpcParentDevice(QzmlDevice *device, QzmlDevice **parent) QZML_NOEXCEPT;
/* The instances of an MPC parent whose profile is profileId: 4 on other devices (they have no profiles), 3 when
 * no supported profile has that id.  The count is written whatever the code; the fill gives 6 when count is
 * too small and does not write entries after the last instance; 8 when a handle cannot be made ends it, the
 * handles stored before it stay. */
QZML_API QzmlReturn qzmlDeviceCountMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId,
                                                           unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId, unsigned int count,
                                                         QzmlDevice **instances) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: links                                                              */
/* ------------------------------------------------------------------------- */

/* Before asking the driver, the link functions check in this order, as each needs: the device has links
 * (4 otherwise), link is below linkNum of qzmlDeviceGetQzLinkSpec (3 otherwise), the link is up (7 when it
 * is down).  These are checks of step 4 (see Checks): their codes, and the codes of the queries they make,
 * write nothing; a record or number is written whatever the code only after them. */

/* The link record: version, bandwidth and linkNum (links are 0 .. linkNum - 1). */
QZML_API QzmlReturn qzmlDeviceGetQzLinkSpec(QzmlDevice *device, QzmlQzLinkSpec *spec) QZML_NOEXCEPT;
/* State of one link, QZML_QZLINK_STATE_DOWN or the driver's value; written once the device was asked. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkState(QzmlDevice *device, unsigned int link,
                                             QzmlQzLinkState *state) QZML_NOEXCEPT;
/* capability 0 or 1 (else 3); a link that is down gives status 0 and code 0. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkCapStatus(QzmlDevice *device, unsigned int link, unsigned int capability,
                                                 unsigned int *status) QZML_NOEXCEPT;
/* The driver's 64-bit count of error counter counterType 0 .. 5 (else 3), unchanged; no link checks: the device
 * answers itself (4 without links). */
QZML_API QzmlReturn qzmlDeviceGetQzLinkErrorCounter(QzmlDevice *device, unsigned int link, unsigned int counterType,
                                                    unsigned long long *count) QZML_NOEXCEPT;
/* Asks the driver to reset the link's error counters.  No link checks. */
QZML_API QzmlReturn qzmlDeviceResetQzLinkErrorCounter(QzmlDevice *device, unsigned int link) QZML_NOEXCEPT;
/* Link up: the first status value in the low, the second in the high 32 bits. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkSerdesStatus(QzmlDevice *device, unsigned int link,
                                                    unsigned long long *status) QZML_NOEXCEPT;

/* Bandwidth measurement on a link that is up: the start gives the id (written on success only) that the read
 * and the stop take; the counters are written on success only: the driver's four 64-bit counts in its order,
 * unchanged (what they count from the start, their unit and wrap are the driver's). */
QZML_API QzmlReturn qzmlDeviceStartQzLinkPerf(QzmlDevice *device, unsigned int link,
                                              unsigned int *measurementId) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetQzLinkBandWidthData(QzmlDevice *device, unsigned int link, unsigned int measurementId,
                                                     QzmlQzLinkBandWidthData *data) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceStopQzLinkPerf(QzmlDevice *device, unsigned int link,
                                             unsigned int measurementId) QZML_NOEXCEPT;

/* The device at the far end of an up link; 7 when it is not one of the library's devices, 999 when no library
 * lives. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkRemoteDevice(QzmlDevice *device, unsigned int link,
                                                    QzmlDevice **remote) QZML_NOEXCEPT;
/* Layouts between two devices that both have links (4 otherwise): the count (written on success only), then
 * count then fill. */
QZML_API QzmlReturn qzmlDeviceCountQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote,
                                                 unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote, unsigned int count,
                                               QzmlQzLinkLayout *layouts) QZML_NOEXCEPT;
/* Shortest link paths to remote: the number of paths and the devices in the first one (0 without a path),
 * written on success only. */
QZML_API QzmlReturn qzmlDeviceCountQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote, unsigned int *pathCount,
                                                       unsigned int *pathLength) QZML_NOEXCEPT;
/* paths holds pathCount rows of pathLength handles; 6 for more paths, or a longer path, than that.  Entries
 * after a path's end in its row are not written; 7 for a device of a path that is not one of the library's
 * (the entries before it stay), 999 when no library lives. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote, unsigned int pathCount,
                                                     unsigned int pathLength, QzmlDevice **paths) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: virtual GPUs                                                       */
/* ------------------------------------------------------------------------- */

/* On a physical GPU: the mediated virtual GPU types it supports, and those with a free instance; counts stop
 * at 255; count then fill (texts of a record are cut to their fields).  4 without virtual GPU support. */
QZML_API QzmlReturn qzmlDeviceCountSupportedVirtTypes(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetSupportedVirtTypes(QzmlDevice *device, QzmlVirtType *types,
                                                    unsigned int count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceCountAvailVirtTypes(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetAvailVirtTypes(QzmlDevice *device, QzmlVirtType *types,
                                                unsigned int count) QZML_NOEXCEPT;
/* Free and maximum instances of the type whose typeId is given; counts stop at 255.  Available: 3 for a typeId
 * not of the form qzgpu-N.  Maximum: 7 for a type the GPU does not offer. */
QZML_API QzmlReturn qzmlDeviceCountAvailVirtDevices(QzmlDevice *device, const char *typeId,
                                                    unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceCountMaxVirtDevices(QzmlDevice *device, const char *typeId,
                                                  unsigned int *count) QZML_NOEXCEPT;
/* Number of active mediated virtual GPUs; stops at 255. */
QZML_API QzmlReturn qzmlDeviceCountActiveVirtDevices(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
/* uuids holds count entries of entryLength bytes (QZML_DEVICE_UUID_BUFFER_SIZE each suffices).  The whole
 * buffer is cleared first, whatever follows; no active virtual GPU gives 0; 6 when an entry or count is too
 * small. */
QZML_API QzmlReturn qzmlDeviceGetActiveVirtDeviceUuids(QzmlDevice *device, char *uuids, unsigned int entryLength,
                                                       unsigned int count) QZML_NOEXCEPT;
/* On a mediated virtual GPU's own handle: its type (all zero after a failure) and its vGPU id. */
QZML_API QzmlReturn qzmlDeviceGetVirtType(QzmlDevice *device, QzmlVirtType *type) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetVgpuId(QzmlDevice *device, unsigned int *vgpuId) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: topology, peer-to-peer and network adapters                        */
/* ------------------------------------------------------------------------- */

/* Level between the PCI functions of two devices; 4 for two devices at one address (the same device, or an
 * MPC parent and its instance).  The PCI records of both devices are read first (qzmlDeviceGetPciInfo): their
 * codes, and that 4, leave the level as it was; past them it is written whatever the code. */
QZML_API QzmlReturn qzmlDeviceGetTopologyLevel(QzmlDevice *device, QzmlDevice *device2,
                                               QzmlDeviceTopologyLevel *level) QZML_NOEXCEPT;
/* Level between two PCI address texts (the form of qzmlLibraryInitDeviceByPciSbdf, else 3); 4 when both name
 * one function.  The device only lends its topology access: the addresses need not be its own. */
QZML_API QzmlReturn qzmlDeviceGetPciDeviceTopology(QzmlDevice *device, const char *address1, const char *address2,
                                                   QzmlDeviceTopologyLevel *level) QZML_NOEXCEPT;
/* capability 0 or 1 (else 3).  4 when either device is a mediated virtual GPU; status 2 with code 0 when
 * either is not a physical GPU; otherwise the driver's status. */
QZML_API QzmlReturn qzmlDeviceGetP2PStatus(QzmlDevice *device, QzmlDevice *device2, unsigned int capability,
                                           unsigned int *status) QZML_NOEXCEPT;
/* The host's network adapters (InfiniBand devices): the count (0 after a failure), then their PCI address
 * texts in count entries of entryLength bytes.  The fill: count or entryLength 0 gives 6 (checked first), no
 * adapter 7, 6 when count or an entry is too small (an address such as 0000:3b:00.0 needs 13 bytes); on
 * success all entries are cleared and filled. */
QZML_API QzmlReturn qzmlDeviceCountPciNicDevices(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetPciNicDeviceSbdf(QzmlDevice *device, unsigned int count, unsigned int entryLength,
                                                  char *addresses) QZML_NOEXCEPT;
/* The library's other devices at this QzmlDeviceTopologyLevel from the device (level above 5 gives 3; each
 * address once).  The count is written whatever the code; the fill gives 6 when count is too small and takes,
 * for an address shared by an MPC parent and its instances, the parent.  999 when no library lives.  A
 * device whose handle cannot be looked up (7, 8) ends the fill with its code, the handles stored before it
 * stay. */
QZML_API QzmlReturn qzmlDeviceCountDeviceByTopologyLevel(QzmlDevice *device, unsigned int level,
                                                         unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetDeviceByTopologyLevel(QzmlDevice *device, unsigned int level, unsigned int count,
                                                       QzmlDevice **devices) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: events (event sets further below)                                  */
/* ------------------------------------------------------------------------- */

/* QZML_EVENT_TYPE_XID for a physical GPU, 0 for any other device; written on success only. */
QZML_API QzmlReturn qzmlDeviceGetSupportedEventTypes(QzmlDevice *device, unsigned long long *eventTypes) QZML_NOEXCEPT;
/* Adds a physical GPU (4 otherwise) to a set; eventTypes must be QZML_EVENT_TYPE_XID (else 3).  7 for a set
 * that is not one of the live library's; 999 when the GPU's event file cannot be opened or watched.
 * Registering again only adds; the set skips events of the GPU stamped before the second of its last
 * registration. */
QZML_API QzmlReturn qzmlDeviceRegisterEvents(QzmlDevice *device, unsigned long long eventTypes,
                                             QzmlEventSet *set) QZML_NOEXCEPT;
/* Clears the GPU's kernel event buffer; 4 for a mediated virtual GPU. */
QZML_API QzmlReturn qzmlDeviceResetEventBuffer(QzmlDevice *device) QZML_NOEXCEPT;
/* The newest persisted events of a physical GPU (4 otherwise), newest first.  eventType must be
 * QZML_EVENT_TYPE_XID and *count (the wanted number, data holds that many) at least 1, else 3 (logged).
 * Then the device's kind (4) and its index (qzmlDeviceGetIndex's code) are checked and leave *count as it
 * was; past them *count becomes the number returned, 0 after a failed read: 999 when the record file cannot
 * be read or is of another version. */
QZML_API QzmlReturn qzmlDeviceGetEventDataByEventType(QzmlDevice *device, unsigned long long eventType,
                                                      unsigned int *count, QzmlEventData *data) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: per-process usage                                                  */
/* ------------------------------------------------------------------------- */

/* One record per process using the device, in ascending pid: the device memory each holds, and each one's
 * share of the GPU since lastSeenTimeStamp (passed to the driver as it is).  Counts are written on success
 * only; count then fill (a fill that finds more processes than count gives 6: count again). */
QZML_API QzmlReturn qzmlDeviceCountProcessMemoryUsages(QzmlDevice *device, unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetProcessMemoryUsages(QzmlDevice *device, unsigned int count,
                                                     QzmlProcessMemoryUsage *usages) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceCountProcessGpuUtilizations(QzmlDevice *device, unsigned long long lastSeenTimeStamp,
                                                          unsigned int *count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlDeviceGetProcessGpuUtilizations(QzmlDevice *device, unsigned int count,
                                                        unsigned long long lastSeenTimeStamp,
                                                        QzmlProcessGpuUtilization *utilizations) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Device: performance monitoring (samples and metrics further below)         */
/* ------------------------------------------------------------------------- */

/* Starts counting group 0 or 1 (else 3) on a device that monitors (qzmlPfmQueryDeviceSupport; 4 otherwise):
 * 0 when it already runs with this group, 12 when it runs with the other one.  The stop ends it. */
QZML_API QzmlReturn qzmlDeviceStartPfm(QzmlDevice *device, unsigned int group) QZML_NOEXCEPT;
/* Stops the device's counting (0, also when it does not run).  999 when the driver refuses the stop (the
 * counting goes on), or when the stop went out but its end was not seen: the monitor then counts as running
 * until the next stop, which answers 0 and sends nothing more, and the counter memory stays allocated until the
 * GPU's next start is seen to finish, as the firmware may write into it until it takes that stop. */
QZML_API QzmlReturn qzmlDeviceStopPfm(QzmlDevice *device) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Gpu                                                                        */
/* ------------------------------------------------------------------------- */

/* Each call asks the GPU of qzmlDeviceInitGpu's device: 4 for a mediated virtual GPU and wherever the device
 * or its chip lacks the value, unless a line says otherwise. */

/* GPU utilisation in percent (0 .. 100, cut to an integer).  The guest one is asked on a mediated virtual
 * GPU's handle: its utilisation as the host sees it, the driver's figure unchanged (4 without virtual GPU
 * support). */
QZML_API QzmlReturn qzmlGpuGetUtilization(QzmlGpu *gpu, unsigned int *utilization) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlGpuGetGuestUtilization(QzmlGpu *gpu, unsigned int *utilization) QZML_NOEXCEPT;
/* One engine's utilisation in percent, cut to an integer; engine 0 .. 3 (else 3); 4 when the driver's mode
 * parameter reads "0". */
QZML_API QzmlReturn qzmlGpuGetEngineUtilization(QzmlGpu *gpu, unsigned int engine,
                                                unsigned int *utilization) QZML_NOEXCEPT;
/* GPU temperature in whole degrees, the chip's reading cut toward zero (-5.7 gives -5); a negative one
 * arrives as its 32-bit two's complement. */
QZML_API QzmlReturn qzmlGpuGetTemperature(QzmlGpu *gpu, unsigned int *temperature) QZML_NOEXCEPT;
/* A temperature limit in whole degrees; type 0 or 1 (else 3), the driver's two limit types. */
QZML_API QzmlReturn qzmlGpuGetTemperatureThreshold(QzmlGpu *gpu, unsigned int type,
                                                   unsigned int *threshold) QZML_NOEXCEPT;
/* The highest voltage of the chip's voltage domains, in the driver's unit (the library does not scale it),
 * cut to an integer; 4 on any device but a physical GPU or an MPC parent. */
QZML_API QzmlReturn qzmlGpuGetVoltage(QzmlGpu *gpu, unsigned int *voltage) QZML_NOEXCEPT;
/* Clocks in MHz (the driver's hertz divided by 1000000, cut); the maximum is 4 on the models that do not
 * report it. */
QZML_API QzmlReturn qzmlGpuGetClock(QzmlGpu *gpu, unsigned int *clock) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlGpuGetMaxClock(QzmlGpu *gpu, unsigned int *clock) QZML_NOEXCEPT;
/* Hardware-recovery event counter: the driver's 32-bit count, unchanged. */
QZML_API QzmlReturn qzmlGpuGetHWREventCounter(QzmlGpu *gpu, unsigned int *count) QZML_NOEXCEPT;
/* MPX cores among the cores of coreMask: the mask must be non-zero and name only cores below
 * qzmlDeviceCountGpuCores, else 3; 4 on chips that do not count them.  The GPU checks the mask, after the
 * handle resolved: its 3 writes 0 like any other failure. */
QZML_API QzmlReturn qzmlGpuCoreCountMpx(QzmlGpu *gpu, unsigned long long coreMask, unsigned int *count) QZML_NOEXCEPT;
/* Power limits, as the driver reports them (unchanged, in the driver's unit, that of
 * qzmlDeviceGetPowerUsage); 4 on chips that do not report them. */
QZML_API QzmlReturn qzmlGpuGetPowerManagementDefaultLimit(QzmlGpu *gpu, unsigned int *limit) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlGpuGetEnforcedPowerLimit(QzmlGpu *gpu, unsigned int *limit) QZML_NOEXCEPT;
/* Resets the GPU of a physical GPU (4 for any other device); unlike qzmlDeviceReset it leaves the other
 * GPUs' kernel access alone. */
QZML_API QzmlReturn qzmlGpuReset(QzmlGpu *gpu) QZML_NOEXCEPT;
/* Resets the driver's hardware error counters that counterType names (1 .. 255, else 3, logged; what each
 * value names is the driver's); 4 for any device but a physical GPU. */
QZML_API QzmlReturn qzmlGpuResetHwErrorCounts(QzmlGpu *gpu, unsigned long long counterType) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Memory                                                                     */
/* ------------------------------------------------------------------------- */

/* Each call asks the memory of qzmlDeviceInitMemory's device: 4 for a mediated virtual GPU and wherever the
 * device or its chip lacks the value, unless a line says otherwise. */

/* Sizes in bytes.  The guest sizes are asked on a mediated virtual GPU's handle: its memory as the host sees
 * it (4 without virtual GPU support). */
QZML_API QzmlReturn qzmlMemoryGetTotal(QzmlMemory *memory, unsigned long long *total) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetUsed(QzmlMemory *memory, unsigned long long *used) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetUsedSystem(QzmlMemory *memory, unsigned long long *used) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetGuestTotal(QzmlMemory *memory, unsigned long long *total) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetGuestUsed(QzmlMemory *memory, unsigned long long *used) QZML_NOEXCEPT;
/* Percent in use, used * 100 / total cut to an integer; written on success only; 999 for a total of 0. */
QZML_API QzmlReturn qzmlMemoryGetUtilization(QzmlMemory *memory, unsigned int *utilization) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetGuestUtilization(QzmlMemory *memory, unsigned int *utilization) QZML_NOEXCEPT;
/* Clocks in MHz (the driver's hertz divided by 1000000, cut); the maximum is 4 on the models that do not
 * report it. */
QZML_API QzmlReturn qzmlMemoryGetClock(QzmlMemory *memory, unsigned int *clock) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetMaxClock(QzmlMemory *memory, unsigned int *clock) QZML_NOEXCEPT;
/* Bus width in bits. */
QZML_API QzmlReturn qzmlMemoryGetBusWidth(QzmlMemory *memory, unsigned int *busWidth) QZML_NOEXCEPT;
/* Bandwidth in GB/s: bus width (bits) x data rate (MT/s) / 8000, cut to an integer. */
QZML_API QzmlReturn qzmlMemoryGetBandwidth(QzmlMemory *memory, unsigned int *bandwidth) QZML_NOEXCEPT;
/* Data rate in MT/s (million transfers per second), from the memory clock in MHz: twice it on lorm (plus 1
 * when that gives 1866), eight times it rounded to a multiple of 100 on wb1, wb2 and jd1. */
QZML_API QzmlReturn qzmlMemoryGetSpeed(QzmlMemory *memory, unsigned int *speed) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlMemoryGetType(QzmlMemory *memory, unsigned int *type) QZML_NOEXCEPT;
/* Memory temperature in whole degrees, as the driver reports it. */
QZML_API QzmlReturn qzmlMemoryGetTemperature(QzmlMemory *memory, unsigned int *temperature) QZML_NOEXCEPT;
/* The four EDC counters of the driver, in its order, each a 32-bit count (summed over the memory units where
 * the driver counts per unit; from 24 one-byte counts, so at most 6120, where its record carries those); all
 * zero after a failure.  No call of this interface resets them; their wrap is the driver's. */
QZML_API QzmlReturn qzmlMemoryGetEdcCounter(QzmlMemory *memory, QzmlMemoryEdcCounter *counter) QZML_NOEXCEPT;
/* Note: the length comes before the buffer.  The memory vendor, at most 64 characters
 * (QZML_MEMORY_VENDOR_BUFFER_SIZE); 4 when the board's information ROM has none. */
QZML_API QzmlReturn qzmlMemoryGetVendor(QzmlMemory *memory, unsigned int length, char *vendor) QZML_NOEXCEPT;

/* ECC: 4 on a GPU without ECC.  Modes are QzmlEccMode values. */

/* Sets the ECC mode (0 or 1, else 3). */
QZML_API QzmlReturn qzmlMemorySetEccMode(QzmlMemory *memory, unsigned int mode) QZML_NOEXCEPT;
/* The current mode, and the mode after the next boot; both written whatever the code. */
QZML_API QzmlReturn qzmlMemoryGetEccMode(QzmlMemory *memory, unsigned int *current,
                                         unsigned int *pending) QZML_NOEXCEPT;
/* Retired pages per cause (cause 0, cause 1): the driver's two 32-bit counts, unchanged; no call
 * of this interface resets them. */
QZML_API QzmlReturn qzmlMemoryGetRetiredPagesCount(QzmlMemory *memory, QzmlRetiredPagesCount *count) QZML_NOEXCEPT;
/* cause 0 or 1 and count at least 1 (else 3).  Once the call passed its checks it clears count records
 * whatever the code (4 and driver failures included), then fills at most count of them with the pages of that
 * cause; the records after the last page stay zero. */
QZML_API QzmlReturn qzmlMemoryGetRetiredPages(QzmlMemory *memory, unsigned int cause, unsigned int count,
                                              QzmlRetiredPage *pages) QZML_NOEXCEPT;
/* 1 when pages wait for retirement, else 0. */
QZML_API QzmlReturn qzmlMemoryGetRetiredPagesPendingStatus(QzmlMemory *memory, unsigned int *pending) QZML_NOEXCEPT;
/* errorType 0 or 1, counterType 0 or 1, locationType 1 (else 3): the driver's 64-bit count, unchanged; the
 * types' meaning and the count's wrap are the driver's. */
QZML_API QzmlReturn qzmlMemoryGetEccErrorCounter(QzmlMemory *memory, unsigned int errorType, unsigned int counterType,
                                                 int locationType, unsigned long long *count) QZML_NOEXCEPT;
/* Clears the driver's ECC error counters of counter set counterType 0 or 1 (else 3). */
QZML_API QzmlReturn qzmlMemoryClearEccErrorCounts(QzmlMemory *memory, unsigned int counterType) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Vpu                                                                        */
/* ------------------------------------------------------------------------- */

/* Each call asks the video component of qzmlDeviceInitVpu's device: 4 for a device without video engines
 * (or a mediated virtual GPU, for the utilisation and clocks), 999 when the device has no video core. */

/* Utilisation means per engine kind, of the driver's per-core figures (in its unit), cut to integers; all zero
 * after a failure. */
QZML_API QzmlReturn qzmlVpuGetUtilization(QzmlVpu *vpu, QzmlVpuUtilization *utilization) QZML_NOEXCEPT;
/* Current and maximum clock as the driver reports them; the maximum is 4 on the models that do not report
 * it. */
QZML_API QzmlReturn qzmlVpuGetClock(QzmlVpu *vpu, unsigned int *clock) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlVpuGetMaxClock(QzmlVpu *vpu, unsigned int *clock) QZML_NOEXCEPT;
/* Encode and decode capacity; the decode one is asked and written only after a successful encode answer. */
QZML_API QzmlReturn qzmlVpuGetCodecCapacity(QzmlVpu *vpu, unsigned int *encodeCapacity,
                                            unsigned int *decodeCapacity) QZML_NOEXCEPT;
/* One state per session slot (session id = position): 1 active, 0 free; entries after the last slot up to
 * count are QZML_VPU_SESSION_NONE, slots beyond count are left out.  count 0 gives 6 (after the null checks);
 * all count entries are written whatever the code. */
QZML_API QzmlReturn qzmlVpuGetEncoderSessionStates(QzmlVpu *vpu, unsigned int *states,
                                                   unsigned int count) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlVpuGetDecoderSessionStates(QzmlVpu *vpu, unsigned int *states,
                                                   unsigned int count) QZML_NOEXCEPT;
/* Metrics of one session: 3 for a sessionId beyond the session slots, 999 without an engine of the kind; all
 * zero after a failure. */
QZML_API QzmlReturn qzmlVpuGetEncoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                    QzmlVpuSessionMetrics *metrics) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlVpuGetDecoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                    QzmlVpuSessionMetrics *metrics) QZML_NOEXCEPT;

/* ------------------------------------------------------------------------- */
/* Event sets                                                                 */
/* ------------------------------------------------------------------------- */

/* A new empty set, owned by the library until qzmlEventSetFree or the last shut-down; 8 with *set null when no
 * memory is left. */
QZML_API QzmlReturn qzmlEventSetCreate(QzmlLibrary *library, QzmlEventSet **set) QZML_NOEXCEPT;
/* Frees a set of this library (7 when it is not one, e.g. freed already); a wait still running on it keeps
 * the set until it returns. */
QZML_API QzmlReturn qzmlEventSetFree(QzmlLibrary *library, QzmlEventSet *set) QZML_NOEXCEPT;
/* Waits up to timeoutMs (0 polls once) for the next xid event of a registered GPU.  0 with the event in *data:
 * deviceIdx, eventType, the UUID's 36 characters and the zero after them, and xidData are written, and every
 * other byte of the record (rsvd0, uuid past the zero, rsvd) keeps what the caller put there; 11 when the time
 * ran out (data untouched), 7 for a set that is not one of the
 * live library's, 999 when the poll fails or an event of an unknown version arrives.  The interface's one
 * cancellation point: a thread cancelled while it waits is cancelled there (data untouched, the set usable by
 * the others), so this function is not noexcept. */
QZML_API QzmlReturn qzmlEventSetWait(QzmlEventSet *set, QzmlEventData *data,
                                     unsigned int timeoutMs) QZML_CANCELLATION_POINT;

/* ------------------------------------------------------------------------- */
/* Performance samples and metrics                                            */
/* ------------------------------------------------------------------------- */

/* 1 for a device that monitors (a physical GPU of the wb2 or jd1 family), else 0. */
QZML_API QzmlReturn qzmlPfmQueryDeviceSupport(QzmlDevice *device, unsigned int *supported) QZML_NOEXCEPT;
/* A variable that holds one of the library's samples keeps it (0); any other value (a sample freed, or of an
 * ended library, included) is replaced by a new empty sample, owned by the library until qzmlPfmSampleFree or the
 * last shut-down.  999 when no library lives.  Like the free, it waits for no other thread's call but the short
 * locks of the list of samples. */
QZML_API QzmlReturn qzmlPfmSampleAlloc(QzmlPfmSample **sample) QZML_NOEXCEPT;
/* 3 for a value that is not one of the live library's samples (freed already, or of an ended library); 999 when
 * no library lives.  The free asks no driver and waits for no other thread's call, but for the short locks of the
 * library's list of samples, which no call holds for longer than one change of it: a sampling or metrics
 * computation that holds the sample meanwhile keeps it whole until it returns, and the calls after the free
 * answer 3. */
QZML_API QzmlReturn qzmlPfmSampleFree(QzmlPfmSample *sample) QZML_NOEXCEPT;
/* Samples the device's counters into sample: 3 (logged) for a sample that is not the library's, 4 for a
 * device that does not monitor; 999 when no library lives.  999 also, logged "error code is 999", in two ways
 * that leave the sample as it was:
 *   - the device's monitor does not run (no qzmlDeviceStartPfm yet, or stopped since; also logged "dump instance
 *     result is empty"): start it, then sample;
 *   - a cell's buffer overran, its samples not read in time (also logged "dump buffer full"): the samples answer
 *     999 while they work off the backlog, each reading the cells up to the first one that still holds more
 *     than its buffer and one buffer of that one, and once no cell holds more they answer 0 again; what they
 *     read meanwhile is not in the totals.  qzmlDeviceStopPfm and qzmlDeviceStartPfm end the 999s at once,
 *     the monitor starting afresh: that serves every case. */
QZML_API QzmlReturn qzmlPfmSampleGet(QzmlDevice *device, QzmlPfmSample *sample) QZML_NOEXCEPT;
/* Computes count entries from two filled samples of one device, the older one as the start.  3 for the same
 * sample twice, a sample not the library's or never filled, samples of two devices, or count 0; 6 for count
 * above QZML_PFM_METRICS_MAX; 999 when the sampled device or the library is gone.  Each entry gets its value
 * and its own status (4 for an unknown metric id, 3 for a metric of the group not running); the code says only
 * whether the device could compute. */
QZML_API QzmlReturn qzmlPfmMetricsGet(QzmlPfmMetrics *metrics) QZML_NOEXCEPT;

#endif /* QZML_NO_FUNCTION_PROTOTYPES */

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

/* Receives one log line (NUL-terminated, no line end, valid during the callback only) and its length, on the
 * thread of the call that logs it, while that call runs.  That call holds no lock of the library meanwhile but
 * the start-up lock, which qzmlLibraryInit, qzmlLibraryShutDown and qzmlLibrarySetMpcConfigurationInBatch hold for
 * their whole run and wait for (calls that hold back their lines under a lock of theirs, a performance-monitor
 * call or an event registration, hand them on once it is free, before they return).  So the callback may take
 * locks of the caller's, except that a callback of those three calls must not wait for a thread that is in, or
 * waits for, one of them.  The callback may call the library: each call works as anywhere else (a look-up during
 * a start-up answers as for a library not started, see "Threads"), but qzmlLibraryInit, qzmlLibraryShutDown and
 * qzmlLibrarySetMpcConfigurationInBatch on a thread that is inside one of them already (a callback of a
 * start-up, shut-down or batch MPC configuration that runs on that thread, however it was called) answer 12 at
 * once and do nothing, since they would wait for their own thread; on every other thread they wait for the lock
 * and answer as usual. */
typedef void (*QzmlLogCallback)(const char *line, uint32_t length);

#define QZML_LOG_FILE_PATH_SIZE 200

typedef struct QzmlLogConfiguration {
    uint32_t consoleLevel; /* QzmlLogLevel */
    uint32_t rsvd0[5];
    uint32_t fileLevel;                     /* QzmlLogLevel */
    char filePath[QZML_LOG_FILE_PATH_SIZE]; /* at most 199 characters */
    uint32_t maxLines;
    uint32_t rsvd1[2];
    uint32_t callbackLevel; /* QzmlLogLevel */
    uint32_t rsvd2;
    QzmlLogCallback callback;
} QzmlLogConfiguration;

/* The process's log configuration: works without a library and outlives every shut-down.  Set: 3 for a level
 * outside QzmlLogLevel or a filePath without a NUL in its field (nothing changes); 4 when a non-empty path
 * cannot be opened (the path and maxLines are kept, levels and callback are not changed): the log file is a
 * regular file with one link (which its name still names once it is open), a character device in a directory that
 * only root and the caller's user may write, or the caller's own stream ("/dev/stderr"; a device or a pipe is never
 * emptied); a symbolic link on its way or in its place is followed only where the directory holding it belongs to
 * root or the caller's user and no one else may write it, or is sticky and the link itself is root's or the caller's
 * user's (such a link in /tmp is followed, another user's is not); only its last directory is made, and a path that
 * ends in "/" makes nothing; an empty path stops file output; every accepted call reopens the file.  Get: filePath
 * is cleared and copied, reserved fields are left as they were. */
#ifndef QZML_NO_FUNCTION_PROTOTYPES
QZML_API QzmlReturn qzmlLogSetConfiguration(const QzmlLogConfiguration *configuration) QZML_NOEXCEPT;
QZML_API QzmlReturn qzmlLogGetConfiguration(QzmlLogConfiguration *configuration) QZML_NOEXCEPT;
#endif

/* ------------------------------------------------------------------------- */
/* Errors                                                                     */
/* ------------------------------------------------------------------------- */

/* The fixed English text of a code, owned by the library and valid while it is loaded; never null.  11, 12
 * and unknown codes give "Unknown Error". */
#ifndef QZML_NO_FUNCTION_PROTOTYPES
QZML_API const char *qzmlErrorString(QzmlReturn result) QZML_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif /* QZML_H */
