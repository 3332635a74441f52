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
/* Constants                                                                  */
/* ------------------------------------------------------------------------- */

#define QZML_PCI_SBDF_SIZE 32    /* PCI address text field, NUL included */
#define QZML_NAME_SIZE 32        /* profile, configuration and slot names */
#define QZML_EVENT_UUID_SIZE 48  /* UUID text field of an event */
#define QZML_XID_RECORD_SIZE 168 /* driver xid record carried by an event */
#define QZML_PFM_METRICS_MAX 98  /* metric entries of one request */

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

typedef struct QzmlPcieBandWidthData {
    uint64_t bandWidth0; /* fourth + first bandwidth counter */
    uint64_t bandWidth1; /* third + second bandwidth counter */
    uint64_t value0;
    uint64_t value1;
} QzmlPcieBandWidthData;

/* Property word of a device: one 64-bit little-endian word. */
typedef union QzmlDeviceProperty {
    uint64_t value;
    struct {
        uint32_t virtActive : 1; /* mediated virtual GPUs on this GPU */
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
    uint32_t edcCounter[4];
} QzmlMemoryEdcCounter;

typedef struct QzmlRetiredPagesCount {
    uint32_t pageCount[2]; /* cause 0, cause 1 */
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
    uint32_t bandWidth;
    uint32_t linkNum; /* links are numbered 0 .. linkNum - 1 */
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

typedef struct QzmlEventData {
    uint32_t deviceIdx; /* position in the library's device order */
    uint32_t rsvd0;
    uint64_t eventType; /* QZML_EVENT_TYPE_XID */
    char uuid[QZML_EVENT_UUID_SIZE];
    uint8_t xidData[QZML_XID_RECORD_SIZE]; /* the driver's xid record */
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

typedef struct QzmlPfmMetric {
    uint32_t id;     /* metric to compute (in) */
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

/* ------------------------------------------------------------------------- */
/* Library                                                                    */
/* ------------------------------------------------------------------------- */

/* Each successful call gives a new handle over the one library object;
 * every handle is passed to qzmlLibraryShutDown once.  On failure *library
 * is null. */
QZML_API QzmlReturn qzmlLibraryInit(QzmlLibrary **library);
QZML_API QzmlReturn qzmlLibraryShutDown(QzmlLibrary *library);
QZML_API QzmlReturn qzmlLibraryGetVersion(QzmlLibrary *library, char *version, unsigned int length);
QZML_API QzmlReturn qzmlLibraryCountDevice(QzmlLibrary *library, unsigned int *count);
QZML_API QzmlReturn qzmlLibraryInitSystem(QzmlLibrary *library, QzmlSystem **system);
QZML_API QzmlReturn qzmlLibraryInitDeviceByIndex(QzmlLibrary *library, unsigned int index, QzmlDevice **device);
QZML_API QzmlReturn qzmlLibraryInitDeviceByUuid(QzmlLibrary *library, const char *uuid, QzmlDevice **device);
QZML_API QzmlReturn qzmlLibraryInitDeviceByPciSbdf(QzmlLibrary *library, const char *pciSbdf, QzmlDevice **device);

/* Switches MPC on where needed and applies configurationIds[i] to devices[i].
 * Every System, Device, Gpu, Memory and Vpu handle is invalid afterwards and
 * the library is left shut down until the next qzmlLibraryInit. */
QZML_API QzmlReturn qzmlLibrarySetMpcConfigurationInBatch(QzmlLibrary *library, unsigned int count,
                                                          QzmlDevice *const *devices,
                                                          const unsigned int *configurationIds);

/* Deprecated: handles are freed at the last shut-down; these only log. */
QZML_API QzmlReturn qzmlLibraryFreeSystem(QzmlSystem *system);
QZML_API QzmlReturn qzmlLibraryFreeDevice(QzmlDevice *device);

/* ------------------------------------------------------------------------- */
/* System                                                                     */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlSystemGetDriverVersion(QzmlSystem *system, char *version, unsigned int length);
QZML_API QzmlReturn qzmlSystemGetProcessName(QzmlSystem *system, unsigned int pid, char *name, unsigned int length);

/* ------------------------------------------------------------------------- */
/* Device: components and virtual GPUs                                        */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceInitGpu(QzmlDevice *device, QzmlGpu **gpu);
QZML_API QzmlReturn qzmlDeviceInitMemory(QzmlDevice *device, QzmlMemory **memory);
QZML_API QzmlReturn qzmlDeviceInitVpu(QzmlDevice *device, QzmlVpu **vpu);
/* Opens the virtual GPU with this UUID under a physical GPU. */
QZML_API QzmlReturn qzmlDeviceInitVirtDevice(QzmlDevice *device, const char *uuid, QzmlDevice **virtDevice);

/* Deprecated: these only log. */
QZML_API QzmlReturn qzmlDeviceFreeGpu(QzmlGpu *gpu);
QZML_API QzmlReturn qzmlDeviceFreeMemory(QzmlMemory *memory);
QZML_API QzmlReturn qzmlDeviceFreeVpu(QzmlVpu *vpu);
QZML_API QzmlReturn qzmlDeviceFreeVirtDevice(QzmlDevice *virtDevice);

/* ------------------------------------------------------------------------- */
/* Device: identity and board                                                 */
/* ------------------------------------------------------------------------- */

/* Position in the library's device order; 4 for a virtual GPU. */
QZML_API QzmlReturn qzmlDeviceGetIndex(QzmlDevice *device, unsigned int *index);
QZML_API QzmlReturn qzmlDeviceGetUUID(QzmlDevice *device, char *uuid, int length);
QZML_API QzmlReturn qzmlDeviceGetName(QzmlDevice *device, char *name, int length);
QZML_API QzmlReturn qzmlDeviceGetBrand(QzmlDevice *device, QzmlBrandType *brand);
QZML_API QzmlReturn qzmlDeviceGetPciInfo(QzmlDevice *device, QzmlPciInfo *pciInfo);
QZML_API QzmlReturn qzmlDeviceGetPcieSlotInfo(QzmlDevice *device, QzmlPciSlotInfo *slotInfo);
QZML_API QzmlReturn qzmlDeviceGetGpuPath(QzmlDevice *device, char *path, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetPrimaryPath(QzmlDevice *device, char *path, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetRenderPath(QzmlDevice *device, char *path, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetIonPath(QzmlDevice *device, char *path, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetQzBiosVersion(QzmlDevice *device, char *version, unsigned int length);
/* Same as qzmlDeviceGetQzBiosVersion. */
QZML_API QzmlReturn qzmlDeviceGetVbiosVersion(QzmlDevice *device, char *version, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetQzRtosVersion(QzmlDevice *device, char *version, unsigned int length);
/* Note: the length comes before the buffer. */
QZML_API QzmlReturn qzmlDeviceGetSerialNumber(QzmlDevice *device, unsigned int length, char *serialNumber);
/* length counts wide characters. */
QZML_API QzmlReturn qzmlDeviceGetAdapterName(QzmlDevice *device, wchar_t *name, int length);
/* UUID of the physical GPU behind a mediated virtual GPU. */
QZML_API QzmlReturn qzmlDeviceGetPhyDeviceUuid(QzmlDevice *device, char *uuid, unsigned int length);
QZML_API QzmlReturn qzmlDeviceGetProperty(QzmlDevice *device, QzmlDeviceProperty *property);

QZML_API QzmlReturn qzmlDeviceCountFan(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetFanSpeed(QzmlDevice *device, unsigned int fan, unsigned int *speed);
QZML_API QzmlReturn qzmlDeviceGetFanRpm(QzmlDevice *device, unsigned int fan, unsigned int *rpm);
QZML_API QzmlReturn qzmlDeviceGetPowerUsage(QzmlDevice *device, unsigned int *power);
QZML_API QzmlReturn qzmlDeviceGetPerformanceState(QzmlDevice *device, unsigned int *state);
/* state 0 .. 15 */
QZML_API QzmlReturn qzmlDeviceSetPerformanceState(QzmlDevice *device, unsigned int state);
/* Written only on success. */
QZML_API QzmlReturn qzmlDeviceGetVeskComputeCapability(QzmlDevice *device, unsigned int *major, unsigned int *minor);
QZML_API QzmlReturn qzmlDeviceCountDisplayInterface(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetDisplayInterfaceSpec(QzmlDevice *device, unsigned int index, QzmlDispIntfSpec *spec);
QZML_API QzmlReturn qzmlDeviceCountGpuCores(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceReset(QzmlDevice *device);

/* PCIe counters and bandwidth measurement. */
QZML_API QzmlReturn qzmlDeviceGetPcieReplayCounter(QzmlDevice *device, unsigned long long *counter);
QZML_API QzmlReturn qzmlDeviceStartPciePerf(QzmlDevice *device, unsigned int *measurementId);
QZML_API QzmlReturn qzmlDeviceGetPcieBandWidthData(QzmlDevice *device, unsigned int measurementId,
                                                   QzmlPcieBandWidthData *data);
QZML_API QzmlReturn qzmlDeviceStopPciePerf(QzmlDevice *device, unsigned int measurementId);

/* ------------------------------------------------------------------------- */
/* Device: CPU and memory affinity                                            */
/* ------------------------------------------------------------------------- */

/* The kernel's texts: NUMA node, and CPU list such as 0-7,16-23. */
QZML_API QzmlReturn qzmlDeviceGetMemoryAffinityStringWithinNode(QzmlDevice *device, unsigned int length,
                                                                char *affinity);
QZML_API QzmlReturn qzmlDeviceGetCpuAffinityStringWithinNode(QzmlDevice *device, unsigned int length, char *affinity);
/* Bitmasks: bit b of word w stands for CPU (or node) 64 * w + b. */
QZML_API QzmlReturn qzmlDeviceGetCpuAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                       unsigned long long *cpuSet);
QZML_API QzmlReturn qzmlDeviceGetMemoryAffinityWithinNode(QzmlDevice *device, unsigned int count,
                                                          unsigned long long *nodeSet);

/* ------------------------------------------------------------------------- */
/* Device: MPC partitioning                                                   */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceGetMpcMode(QzmlDevice *device, QzmlMpcMode *mode);
/* mode is a QzmlMpcMode. */
QZML_API QzmlReturn qzmlDeviceSetMpcMode(QzmlDevice *device, unsigned int mode);
QZML_API QzmlReturn qzmlDeviceGetMpcConfiguration(QzmlDevice *device, QzmlMpcConfiguration *configuration);
QZML_API QzmlReturn qzmlDeviceGetMpcConfigurationByName(QzmlDevice *device, const char *name,
                                                        QzmlMpcConfiguration *configuration);
QZML_API QzmlReturn qzmlDeviceSetMpcConfiguration(QzmlDevice *device, unsigned int id);
QZML_API QzmlReturn qzmlDeviceGetMpcProfileInfo(QzmlDevice *device, QzmlMpcProfile *profile);
QZML_API QzmlReturn qzmlDeviceGetMpcInstanceIndex(QzmlDevice *device, unsigned int *index);

/* Count, then fill an array of at least that many records. */
QZML_API QzmlReturn qzmlDeviceCountSupportedMpcProfiles(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetSupportedMpcProfiles(QzmlDevice *device, unsigned int count, QzmlMpcProfile *profiles);
QZML_API QzmlReturn qzmlDeviceCountSupportedMpcConfigurations(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetSupportedMpcConfigurations(QzmlDevice *device, unsigned int count,
                                                            QzmlMpcConfiguration *configurations);

/* Instances of an MPC parent, in ascending internal id, and back. */
QZML_API QzmlReturn qzmlDeviceCountMpcInstances(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetMpcInstances(QzmlDevice *device, unsigned int count, QzmlDevice **instances);
QZML_API QzmlReturn qzmlDeviceGetMpcInstanceByIndex(QzmlDevice *device, unsigned int index, QzmlDevice **instance);
QZML_API QzmlReturn qzmlDeviceGetMpcParentDevice(QzmlDevice *device, QzmlDevice **parent);
QZML_API QzmlReturn qzmlDeviceCountMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId,
                                                           unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId, unsigned int count,
                                                         QzmlDevice **instances);

/* ------------------------------------------------------------------------- */
/* Device: links                                                              */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceGetQzLinkSpec(QzmlDevice *device, QzmlQzLinkSpec *spec);
QZML_API QzmlReturn qzmlDeviceGetQzLinkState(QzmlDevice *device, unsigned int link, QzmlQzLinkState *state);
/* capability 0 or 1; a link that is down reports 0. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkCapStatus(QzmlDevice *device, unsigned int link, unsigned int capability,
                                                 unsigned int *status);
/* counterType 0 .. 5 */
QZML_API QzmlReturn qzmlDeviceGetQzLinkErrorCounter(QzmlDevice *device, unsigned int link, unsigned int counterType,
                                                    unsigned long long *count);
QZML_API QzmlReturn qzmlDeviceResetQzLinkErrorCounter(QzmlDevice *device, unsigned int link);
/* First status value in the low, second in the high 32 bits. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkSerdesStatus(QzmlDevice *device, unsigned int link, unsigned long long *status);

/* Bandwidth measurement on a link that is up. */
QZML_API QzmlReturn qzmlDeviceStartQzLinkPerf(QzmlDevice *device, unsigned int link, unsigned int *measurementId);
QZML_API QzmlReturn qzmlDeviceGetQzLinkBandWidthData(QzmlDevice *device, unsigned int link, unsigned int measurementId,
                                                     QzmlQzLinkBandWidthData *data);
QZML_API QzmlReturn qzmlDeviceStopQzLinkPerf(QzmlDevice *device, unsigned int link, unsigned int measurementId);

/* Peers over the links. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkRemoteDevice(QzmlDevice *device, unsigned int link, QzmlDevice **remote);
QZML_API QzmlReturn qzmlDeviceCountQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetQzLinkLayouts(QzmlDevice *device, QzmlDevice *remote, unsigned int count,
                                               QzmlQzLinkLayout *layouts);
QZML_API QzmlReturn qzmlDeviceCountQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote, unsigned int *pathCount,
                                                       unsigned int *pathLength);
/* paths holds pathCount rows of pathLength handles. */
QZML_API QzmlReturn qzmlDeviceGetQzLinkShortestPaths(QzmlDevice *device, QzmlDevice *remote, unsigned int pathCount,
                                                     unsigned int pathLength, QzmlDevice **paths);

/* ------------------------------------------------------------------------- */
/* Device: virtual GPUs                                                       */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceCountSupportedVirtTypes(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetSupportedVirtTypes(QzmlDevice *device, QzmlVirtType *types, unsigned int count);
QZML_API QzmlReturn qzmlDeviceCountAvailVirtTypes(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetAvailVirtTypes(QzmlDevice *device, QzmlVirtType *types, unsigned int count);
QZML_API QzmlReturn qzmlDeviceCountAvailVirtDevices(QzmlDevice *device, const char *typeId, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceCountMaxVirtDevices(QzmlDevice *device, const char *typeId, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceCountActiveVirtDevices(QzmlDevice *device, unsigned int *count);
/* uuids holds count entries of entryLength bytes. */
QZML_API QzmlReturn qzmlDeviceGetActiveVirtDeviceUuids(QzmlDevice *device, char *uuids, unsigned int entryLength,
                                                       unsigned int count);
/* On a virtual GPU's own handle. */
QZML_API QzmlReturn qzmlDeviceGetVirtType(QzmlDevice *device, QzmlVirtType *type);
QZML_API QzmlReturn qzmlDeviceGetVgpuId(QzmlDevice *device, unsigned int *vgpuId);

/* ------------------------------------------------------------------------- */
/* Device: topology, peer-to-peer and network adapters                        */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceGetTopologyLevel(QzmlDevice *device, QzmlDevice *device2, QzmlDeviceTopologyLevel *level);
QZML_API QzmlReturn qzmlDeviceGetPciDeviceTopology(QzmlDevice *device, const char *address1, const char *address2,
                                                   QzmlDeviceTopologyLevel *level);
/* capability 0 or 1 */
QZML_API QzmlReturn qzmlDeviceGetP2PStatus(QzmlDevice *device, QzmlDevice *device2, unsigned int capability,
                                           unsigned int *status);
QZML_API QzmlReturn qzmlDeviceCountPciNicDevices(QzmlDevice *device, unsigned int *count);
/* addresses holds count entries of entryLength bytes. */
QZML_API QzmlReturn qzmlDeviceGetPciNicDeviceSbdf(QzmlDevice *device, unsigned int count, unsigned int entryLength,
                                                  char *addresses);
/* level is a QzmlDeviceTopologyLevel. */
QZML_API QzmlReturn qzmlDeviceCountDeviceByTopologyLevel(QzmlDevice *device, unsigned int level, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetDeviceByTopologyLevel(QzmlDevice *device, unsigned int level, unsigned int count,
                                                       QzmlDevice **devices);

/* ------------------------------------------------------------------------- */
/* Device: events                                                             */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceGetSupportedEventTypes(QzmlDevice *device, unsigned long long *eventTypes);
QZML_API QzmlReturn qzmlDeviceRegisterEvents(QzmlDevice *device, unsigned long long eventTypes, QzmlEventSet *set);
QZML_API QzmlReturn qzmlDeviceResetEventBuffer(QzmlDevice *device);
/* Newest persisted events first; *count is the wanted number in and the
 * number returned out. */
QZML_API QzmlReturn qzmlDeviceGetEventDataByEventType(QzmlDevice *device, unsigned long long eventType,
                                                      unsigned int *count, QzmlEventData *data);

/* ------------------------------------------------------------------------- */
/* Device: per-process usage                                                  */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlDeviceCountProcessMemoryUsages(QzmlDevice *device, unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetProcessMemoryUsages(QzmlDevice *device, unsigned int count,
                                                     QzmlProcessMemoryUsage *usages);
QZML_API QzmlReturn qzmlDeviceCountProcessGpuUtilizations(QzmlDevice *device, unsigned long long lastSeenTimeStamp,
                                                          unsigned int *count);
QZML_API QzmlReturn qzmlDeviceGetProcessGpuUtilizations(QzmlDevice *device, unsigned int count,
                                                        unsigned long long lastSeenTimeStamp,
                                                        QzmlProcessGpuUtilization *utilizations);

/* ------------------------------------------------------------------------- */
/* Device: performance monitoring                                             */
/* ------------------------------------------------------------------------- */

/* group 0 or 1 */
QZML_API QzmlReturn qzmlDeviceStartPfm(QzmlDevice *device, unsigned int group);
QZML_API QzmlReturn qzmlDeviceStopPfm(QzmlDevice *device);

/* ------------------------------------------------------------------------- */
/* Gpu                                                                        */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlGpuGetUtilization(QzmlGpu *gpu, unsigned int *utilization);
QZML_API QzmlReturn qzmlGpuGetGuestUtilization(QzmlGpu *gpu, unsigned int *utilization);
/* engine 0 .. 3 */
QZML_API QzmlReturn qzmlGpuGetEngineUtilization(QzmlGpu *gpu, unsigned int engine, unsigned int *utilization);
QZML_API QzmlReturn qzmlGpuGetTemperature(QzmlGpu *gpu, unsigned int *temperature);
/* type 0 or 1 */
QZML_API QzmlReturn qzmlGpuGetTemperatureThreshold(QzmlGpu *gpu, unsigned int type, unsigned int *threshold);
QZML_API QzmlReturn qzmlGpuGetVoltage(QzmlGpu *gpu, unsigned int *voltage);
QZML_API QzmlReturn qzmlGpuGetClock(QzmlGpu *gpu, unsigned int *clock);
QZML_API QzmlReturn qzmlGpuGetMaxClock(QzmlGpu *gpu, unsigned int *clock);
QZML_API QzmlReturn qzmlGpuGetHWREventCounter(QzmlGpu *gpu, unsigned int *count);
/* MPX cores among the cores of coreMask. */
QZML_API QzmlReturn qzmlGpuCoreCountMpx(QzmlGpu *gpu, unsigned long long coreMask, unsigned int *count);
QZML_API QzmlReturn qzmlGpuGetPowerManagementDefaultLimit(QzmlGpu *gpu, unsigned int *limit);
QZML_API QzmlReturn qzmlGpuGetEnforcedPowerLimit(QzmlGpu *gpu, unsigned int *limit);
QZML_API QzmlReturn qzmlGpuReset(QzmlGpu *gpu);
/* counterType 1 .. 255 */
QZML_API QzmlReturn qzmlGpuResetHwErrorCounts(QzmlGpu *gpu, unsigned long long counterType);

/* ------------------------------------------------------------------------- */
/* Memory                                                                     */
/* ------------------------------------------------------------------------- */

/* Sizes in bytes. */
QZML_API QzmlReturn qzmlMemoryGetTotal(QzmlMemory *memory, unsigned long long *total);
QZML_API QzmlReturn qzmlMemoryGetUsed(QzmlMemory *memory, unsigned long long *used);
QZML_API QzmlReturn qzmlMemoryGetUsedSystem(QzmlMemory *memory, unsigned long long *used);
QZML_API QzmlReturn qzmlMemoryGetGuestTotal(QzmlMemory *memory, unsigned long long *total);
QZML_API QzmlReturn qzmlMemoryGetGuestUsed(QzmlMemory *memory, unsigned long long *used);
/* Percent in use; written only on success. */
QZML_API QzmlReturn qzmlMemoryGetUtilization(QzmlMemory *memory, unsigned int *utilization);
QZML_API QzmlReturn qzmlMemoryGetGuestUtilization(QzmlMemory *memory, unsigned int *utilization);
QZML_API QzmlReturn qzmlMemoryGetClock(QzmlMemory *memory, unsigned int *clock);
QZML_API QzmlReturn qzmlMemoryGetMaxClock(QzmlMemory *memory, unsigned int *clock);
QZML_API QzmlReturn qzmlMemoryGetBusWidth(QzmlMemory *memory, unsigned int *busWidth);
QZML_API QzmlReturn qzmlMemoryGetBandwidth(QzmlMemory *memory, unsigned int *bandwidth);
QZML_API QzmlReturn qzmlMemoryGetSpeed(QzmlMemory *memory, unsigned int *speed);
QZML_API QzmlReturn qzmlMemoryGetType(QzmlMemory *memory, unsigned int *type);
QZML_API QzmlReturn qzmlMemoryGetTemperature(QzmlMemory *memory, unsigned int *temperature);
QZML_API QzmlReturn qzmlMemoryGetEdcCounter(QzmlMemory *memory, QzmlMemoryEdcCounter *counter);
/* Note: the length comes before the buffer. */
QZML_API QzmlReturn qzmlMemoryGetVendor(QzmlMemory *memory, unsigned int length, char *vendor);

/* ECC; modes are QzmlEccMode values. */
QZML_API QzmlReturn qzmlMemorySetEccMode(QzmlMemory *memory, unsigned int mode);
QZML_API QzmlReturn qzmlMemoryGetEccMode(QzmlMemory *memory, unsigned int *current, unsigned int *pending);
QZML_API QzmlReturn qzmlMemoryGetRetiredPagesCount(QzmlMemory *memory, QzmlRetiredPagesCount *count);
/* cause 0 or 1; at most count pages. */
QZML_API QzmlReturn qzmlMemoryGetRetiredPages(QzmlMemory *memory, unsigned int cause, unsigned int count,
                                              QzmlRetiredPage *pages);
QZML_API QzmlReturn qzmlMemoryGetRetiredPagesPendingStatus(QzmlMemory *memory, unsigned int *pending);
/* errorType 0 or 1, counterType 0 or 1, locationType 1. */
QZML_API QzmlReturn qzmlMemoryGetEccErrorCounter(QzmlMemory *memory, unsigned int errorType, unsigned int counterType,
                                                 int locationType, unsigned long long *count);
QZML_API QzmlReturn qzmlMemoryClearEccErrorCounts(QzmlMemory *memory, unsigned int counterType);

/* ------------------------------------------------------------------------- */
/* Vpu                                                                        */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlVpuGetUtilization(QzmlVpu *vpu, QzmlVpuUtilization *utilization);
QZML_API QzmlReturn qzmlVpuGetClock(QzmlVpu *vpu, unsigned int *clock);
QZML_API QzmlReturn qzmlVpuGetMaxClock(QzmlVpu *vpu, unsigned int *clock);
QZML_API QzmlReturn qzmlVpuGetCodecCapacity(QzmlVpu *vpu, unsigned int *encodeCapacity, unsigned int *decodeCapacity);
/* Unused entries up to count are QZML_VPU_SESSION_NONE. */
QZML_API QzmlReturn qzmlVpuGetEncoderSessionStates(QzmlVpu *vpu, unsigned int *states, unsigned int count);
QZML_API QzmlReturn qzmlVpuGetDecoderSessionStates(QzmlVpu *vpu, unsigned int *states, unsigned int count);
QZML_API QzmlReturn qzmlVpuGetEncoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                    QzmlVpuSessionMetrics *metrics);
QZML_API QzmlReturn qzmlVpuGetDecoderSessionMetrics(QzmlVpu *vpu, unsigned int sessionId,
                                                    QzmlVpuSessionMetrics *metrics);

/* ------------------------------------------------------------------------- */
/* Event sets                                                                 */
/* ------------------------------------------------------------------------- */

/* A set belongs to the library until qzmlEventSetFree or the last shut-down. */
QZML_API QzmlReturn qzmlEventSetCreate(QzmlLibrary *library, QzmlEventSet **set);
QZML_API QzmlReturn qzmlEventSetFree(QzmlLibrary *library, QzmlEventSet *set);
/* 0 with the next event, 11 when timeoutMs ran out. */
QZML_API QzmlReturn qzmlEventSetWait(QzmlEventSet *set, QzmlEventData *data, unsigned int timeoutMs);

/* ------------------------------------------------------------------------- */
/* Performance samples and metrics                                            */
/* ------------------------------------------------------------------------- */

QZML_API QzmlReturn qzmlPfmQueryDeviceSupport(QzmlDevice *device, unsigned int *supported);
/* *sample must hold null (or a sample already allocated) before the call. */
QZML_API QzmlReturn qzmlPfmSampleAlloc(QzmlPfmSample **sample);
QZML_API QzmlReturn qzmlPfmSampleFree(QzmlPfmSample *sample);
QZML_API QzmlReturn qzmlPfmSampleGet(QzmlDevice *device, QzmlPfmSample *sample);
QZML_API QzmlReturn qzmlPfmMetricsGet(QzmlPfmMetrics *metrics);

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
