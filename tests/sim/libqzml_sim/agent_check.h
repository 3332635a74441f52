/* The failure record of the C agents: the first failed check of a run, kept
 * until the next run clears it, from any thread. */
#ifndef QZ_TESTS_SIM_AGENT_CHECK_H
#define QZ_TESTS_SIM_AGENT_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Notes the first failure (and keeps it); answers 0. */
int agentFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Whether a failure was noted since the last agentClear. */
int agentFailed(void);
/* The failure noted, or "" when none was. */
const char *agentFailure(void);
void agentClear(void);

#define CHECK(cond, ...) ((cond) ? 1 : agentFail(__VA_ARGS__))

#ifdef __cplusplus
}
#endif

#endif
