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
/* The metrics of one GPU's pairs of samples: each pair gives the same value. */
const char *agentMetricsOfEveryPairAreTheCountsOwn(void);
/* Many starts and stops of one GPU's monitor keep no memory. */
const char *agentMonitorStartsAndStopsKeepNoMemory(void);
const char *agentNamesFromTheModelTableAreTheBoards(void);
/* The held reset holds the node's own reset, not one of the agent's threads. */
const char *agentHeldResetHoldsOnlyTheNodesOwnReset(void);
/* Monitors of several GPUs sample on threads of their own at once. */
const char *agentMonitorsSampleOnThreadsOfTheirOwn(void);
/* One sample sampled by two GPUs' monitors and read by metrics, on three
 * threads at once. */
const char *agentOneSampleOnThreeThreads(void);
/* A monitor running on GPU 1 (agentStartAMonitor), the library shut down
 * (agentShutDownTheMonitor: its code), then the node detached and, if
 * `startAgain`, a new one started (agentDetachTheMonitorsNode). */
const char *agentStartAMonitor(void);
int agentShutDownTheMonitor(void);
const char *agentDetachTheMonitorsNode(int startAgain);
/* A monitor left unread overruns: 999 while the backlog drains, then 0. */
const char *agentOverrunAnswers999WhileItsBacklogDrains(void);
/* A GPU whose access was taken while another GPU's reset re-opened it. */
const char *agentGpuNotReopenedAnswers2UntilAnotherReset(void);
/* A tree left by a killed process is removed by the next attach. */
const char *agentAttachRemovesTheTreesOfGoneProcesses(void);

/* A polling agent's getters: each is asked of every GPU of a node of four, as
 * usual, while a reset of another GPU is held (the GPU's access released),
 * while its own reset is held, and while the driver refuses every GPU's
 * commands (each access taken).  Queries are named as the interface names
 * them; a name may come twice (with two types). */
enum { AGENT_POLL_GPUS = 4, AGENT_MAX_QUERIES = 80 };
enum { AGENT_USUAL, AGENT_RELEASED, AGENT_RESETTING, AGENT_REFUSED, AGENT_POLL_STATES };
unsigned int agentQueryCount(void);
const char *agentQueryName(unsigned int query);
typedef struct AgentPoll {
    int codes[AGENT_POLL_STATES][AGENT_MAX_QUERIES][AGENT_POLL_GPUS];
    /* Error lines (level 2, through the callback) of the start-up and of each
     * query as usual. */
    unsigned int startUpErrorLines;
    unsigned int errorLines[AGENT_MAX_QUERIES][AGENT_POLL_GPUS];
} AgentPoll;
const char *agentPollsEveryQuery(AgentPoll *poll);

#ifdef __cplusplus
}
#endif

#endif
