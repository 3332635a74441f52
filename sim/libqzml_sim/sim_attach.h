/* The two entry points that the sim build of the library adds to the qzml*
 * functions: a simulated node of `gpus` GPUs is laid out in a temporary
 * directory and becomes the host the library sees, until qzsimDetach removes
 * it.  Attach before qzmlLibraryInit and detach after the last
 * qzmlLibraryShutDown. */
#ifndef QZ_TOOLS_DEMO_SIM_ATTACH_H
#define QZ_TOOLS_DEMO_SIM_ATTACH_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; -1 when a node is attached already, `gpus` is 0 or more than
 * QZSIM_MAX_GPUS, or the tree cannot be written. */
#define QZSIM_MAX_GPUS 128
int qzsimAttach(unsigned int gpus);
/* Removes the attached node, if any, and restores the host before it. */
void qzsimDetach(void);

typedef int (*QzsimAttachFn)(unsigned int gpus);
typedef void (*QzsimDetachFn)(void);

#ifdef __cplusplus
}
#endif

#endif
