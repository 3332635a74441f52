/* Agents in C that call the library on several threads of their own against
 * the sim build (sim_attach.h) and the public header alone, as a user's agent
 * would: while other threads' calls hold the library, devices and samples,
 * inside their log callbacks.  Each attaches a node of its own, puts the log
 * configuration back and detaches the node; each answers "" when the library
 * answered as its header says, else what it answered instead. */
#ifndef QZ_TESTS_SIM_LIBQZML_SIM_LIFETIME_AGENT_H
#define QZ_TESTS_SIM_LIBQZML_SIM_LIFETIME_AGENT_H

#ifdef __cplusplus
extern "C" {
#endif

const char *agentTheLastShutDownEndsALibraryThatACallHolds(void);
const char *agentHandlesAreStaleWhileAnotherCallHoldsTheirDevice(void);
const char *agentHandlesMadeAcrossTheEndAreStale(void);
const char *agentAStartUpFromAnotherCallsCallbackWaitsAndAnswers(void);
const char *agentAStartUpWaitsForTheCallsAheadOfItOnly(void);
const char *agentLookUpsFromAStartUpsCallbackSeeNoLibrary(void);
const char *agentFirstMonitorStartsOfManyGpusAtOnce(void);
const char *agentASampleFreedWhileItIsSampled(void);
const char *agentStrayAndFreedSamplesAnswer3(void);
const char *agentACallbackOfARegistrationCallsTheLibrary(void);
const char *agentAHeldMonitorOfAnEndedLibraryLeavesTheNewOnesAlone(void);
const char *agentSamplingsAcrossTheEndLeaveTheNewMonitorAlone(void);
const char *agentASetOfAnEndedLibraryReachesNoNewerSet(void);

#ifdef __cplusplus
}
#endif

#endif
