/* An agent in C that keeps the values of samples that are gone and names them
 * to the library again, against the sim build (sim_attach.h) and the public
 * header alone, as a user's agent would.  It attaches a node of its own and
 * detaches it; it answers "" when the library answered as its header says,
 * else what it answered instead. */
#ifndef QZ_TESTS_SIM_LIBQZML_SIM_SAMPLES_AGENT_H
#define QZ_TESTS_SIM_LIBQZML_SIM_SAMPLES_AGENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* How the kept samples went. */
typedef enum AgentSamplesGone {
    AGENT_SAMPLES_FREED,         /* qzmlPfmSampleFree, in the library that goes on */
    AGENT_SAMPLES_LIBRARY_ENDED, /* the last qzmlLibraryShutDown, and a new library started */
} AgentSamplesGone;

const char *agentGoneSamplesNameNoLiveSample(AgentSamplesGone how);

#ifdef __cplusplus
}
#endif

#endif
