/* Agents in C that drive the simulated node through the sim build's controls
 * (sim_attach.h) and the public header alone, as a user's agent would.  Each
 * attaches a node of its own and detaches it; each answers "" when the library
 * answered as the controls' contracts say, else what it answered instead. */
#ifndef QZ_TESTS_SIM_LIBQZML_SIM_AGENT_H
#define QZ_TESTS_SIM_LIBQZML_SIM_AGENT_H

#ifdef __cplusplus
extern "C" {
#endif

const char *agentRaisedEventIsDelivered(void);
const char *agentHeldResetReleasesTheOtherGpus(void);
const char *agentTakenAccessAnswers2UntilGivenBack(void);
const char *agentUnboundGpuIsMissingFromANewStartUp(void);
const char *agentEventsAfterAnUnbindFollowTheBoundGpus(void);
const char *agentMonitorSamplesOnWb2AndJd1(void);
const char *agentNamesFromTheModelTableAreTheBoards(void);
/* A tree left by a killed process is removed by the next attach. */
const char *agentAttachRemovesTheTreesOfGoneProcesses(void);

#ifdef __cplusplus
}
#endif

#endif
