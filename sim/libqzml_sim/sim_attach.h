/* The entry points that the sim build of the library, libqzml_sim.so, adds to
 * the qzml* functions: a simulated node of `gpus` GPUs is laid out in a
 * temporary directory and becomes the host the library sees, until
 * qzsimDetach removes it.  Attach before qzmlLibraryInit and detach after the
 * last qzmlLibraryShutDown.
 *
 * The controls below make the node's driver do to one GPU what a host's
 * driver may do while an agent runs: report an event, reset the GPU, lose the
 * access to it, let it go from the driver.  `gpu` is the node's GPU number,
 * 0 to gpus - 1 (PCI address 0000:<3b + gpu>:00.0, misc node /dev/qzgpu.<gpu>);
 * while every GPU is bound it is also the GPU's index in the library's order.
 * Each control answers 0, or -1 with nothing changed when no node is
 * attached, `gpu` is not on it, or what the control says.  No control waits
 * on a clock, and each may be called from any thread.
 *
 * This header needs nothing but the C library.  A program linked with
 * libqzml.so that finds the sim build through LD_PRELOAD cannot name these
 * functions at its link: it looks them up with dlsym(RTLD_DEFAULT, "qzsim...")
 * and calls them through the types at the end, storing what dlsym returns
 * through the function pointer's bytes, *(void **)&attach = dlsym(...), since
 * ISO C converts no object pointer to a function pointer.  Python's ctypes
 * loads libqzml.so with mode=RTLD_GLOBAL and calls every function through
 * ctypes.CDLL(None), the process's global scope, where a preloaded sim build
 * comes first.  The ci build's copy needs a program built by clang with
 * -shared-libasan and a run path to clang's runtime directory
 * (docs/agents-and-exporters.md). */
#ifndef QZ_TOOLS_DEMO_SIM_ATTACH_H
#define QZ_TOOLS_DEMO_SIM_ATTACH_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; -1 when a node is attached already, `gpus` is 0 or more than
 * QZSIM_MAX_GPUS, or the tree cannot be written.  The tree is a new directory
 * qzsim.XXXXXX under $TMPDIR (/tmp when it is not set or empty) that records
 * the process that made it.  First the attach removes the trees there that a
 * process left which is gone (killed before it detached): a directory, not a
 * link, of that name, owned by this user and recording an owner that has
 * ended (in this boot and process-id namespace, or in an earlier boot).  It
 * keeps every other tree, such as those of live processes, of processes in
 * another namespace and those that record no owner (made by older builds),
 * and its removal follows no link.
 *
 * The performance monitor: the sim build points the library's monitor at a
 * stand-in of the driver's user-mode library, libqzml_sim_drm.so, found in the
 * sim build's own directory (its real path).  The wb2 and jd1 GPUs (0, 1, 3
 * and every fourth after them) then monitor: qzmlDeviceStartPfm answers 0, and
 * their firmware takes one sample a millisecond while it runs.  What drives it
 * is the library's own pauses on the node, every one of them: a millisecond is
 * what they add up to (each read of a block pauses 100 us, so ten reads are a
 * millisecond, and a sample waits 5 ms when a block has nothing new), and no
 * clock of the host moves it.  A monitor's firmware (it dumps by itself)
 * writes the samples taken so far into every counted block at once when the
 * library pauses for a millisecond or more (as a sample does when a block has
 * nothing new), so that the counters grow from each
 * qzmlPfmSampleGet to the next, every block of one sample reads the same
 * samples, and qzmlPfmMetricsGet computes from them.  The counts are made up:
 * a sample's cycles are the board's cycles in its millisecond, rounded down to
 * a multiple of 64, and each counter word is 1/64 of them.  So metric 5 (group
 * 0) answers 1.5625 for any two samples of a GPU, back to back or further
 * apart, and metric 3 (group 1), whose counters span several words, one value
 * per board for any two: their metrics show that the calls work, not what a
 * board does.  Monitors may sample on several threads at once; a pause of one
 * thread may then write a GPU's samples while another thread is between two
 * blocks of that GPU, so that the blocks of its sample read different numbers
 * of samples.  A metric divides counts of one block by cycles of another, so
 * such a pair is off by the ratio of what the two blocks read: a block that
 * read one millisecond more than the other over a short interval gives half or
 * twice the value, and with several threads sampling one GPU a third of the
 * metrics were more than 1 % off, a few below half.  With one thread taking
 * every sample, of one GPU or of several, every metric is exact.  A monitor left running
 * unread fills its buffer in 2,048 samples (two seconds of the pauses of other
 * GPUs' samples, a few hundred of them): its next samples answer 999 while
 * they work off the backlog (qzmlPfmSampleGet in qzml.h), 8 of them after 600
 * samples of another GPU, more after more, and then 0 again; a stop and a
 * start end them at once.  Without the stand-in qzmlDeviceStartPfm
 * answers 999, as on a host without the driver's library.
 *
 * The engine's counter dumper (qzml/pfm/counter_dumper.h) made after the
 * attach drives the same stand-in, by the node's GPU numbers, on the same
 * clock.  Started with triggerMode 0 (the firmware dumps when asked), its
 * firmware writes the samples taken so far into every block at once at each
 * triggerPfmDumpOnce, and at nothing else: a dumper used alone that asks
 * after every 20 reads of a block (2 ms) finds 2 new samples at the next
 * read, with the values above.  Started with triggerMode 1 (it dumps by itself), it
 * writes them as a monitor's does, at the library's pauses of a millisecond
 * or more, and also once ten milliseconds of pauses went unwritten: a dumper
 * used alone, whose own reads never pause that long, finds ten new samples
 * every hundred reads. */
#define QZSIM_MAX_GPUS 128
int qzsimAttach(unsigned int gpus);
/* Removes the attached node, if any, and restores the host before it.  A reset
 * still held (qzsimResetStart) is ended first. */
void qzsimDetach(void);

/* Events.  The driver reports an event of `eventType` (0 to 0xFFFFFF) on the
 * GPU: one message in the GPU's event file, carrying the GPU's UUID and an
 * xid record of version 1 stamped with the current second, whose driver
 * bytes (the record's bytes 24 to 167) are the `size` bytes at `data`
 * followed by zeros.  -1 for an unbound GPU (qzsimUnbind), a larger type, a
 * `size` above QZSIM_EVENT_DATA_SIZE, null `data` with a `size`, or an event
 * file full of messages no one has read (256 of them).
 *
 * What the library then answers: qzmlEventSetWait on a set in which the GPU
 * is registered (qzmlDeviceRegisterEvents) answers 0 with the event: its
 * deviceIdx (the GPU's index), eventType 1, the UUID text, and xidData the
 * whole record (bytes 0-1 the version 1, 16-23 the time in seconds, 24 on the
 * data given here).  An event of any type but 1 (QZML_EVENT_TYPE_XID) is
 * read and dropped: the wait goes on to its time-out (11).  Events of GPUs no
 * set registers stay in their files; an event stamped before the second of
 * the GPU's last registration is dropped.  Events queue: each wait delivers
 * the oldest one of a GPU. */
#define QZSIM_EVENT_DATA_SIZE 144
int qzsimRaiseEvent(unsigned int gpu, unsigned int eventType, const void *data, unsigned int size);

/* A device reset of the GPU, held open at the driver.  qzsimResetStart calls
 * qzmlDeviceReset on the GPU from a thread of the node's own, and returns once
 * the driver has taken the reset, which it then holds until qzsimResetEnd.
 * The driver holds that reset only: a reset of the same GPU that an agent's
 * thread asks for meanwhile goes on as the library's rules say and returns.
 * The node takes a library handle of its own (qzmlLibraryInit) for the reset
 * and shuts it down at qzsimResetEnd, so call it while the agent's library is
 * started.  -1 when a reset is held already, the library finds no device at
 * the GPU's address, or the reset ended without reaching the driver (the
 * GPU's access taken, see below, or released by a reset of another GPU that
 * an agent's thread runs meanwhile); such a start leaves nothing held.
 *
 * What the library then answers: while the reset is held, the kernel access of
 * every other GPU is released, and every query of another GPU that asks the
 * driver answers 2 (QZML_ERROR_DRIVER_ACCESS) with its outputs as a failed
 * query leaves them (0, a zero record): its name, PCI information, CPU and
 * memory affinities, temperatures, clocks, power, utilisation, memory used,
 * fans, ECC and the like, also those that otherwise answer 3.  One that
 * otherwise answers 4 answers 4 (the boards' table in
 * docs/agents-and-exporters.md gives them), but for the fans' speed and rpm,
 * the count of available virtual GPU types, the system memory used, the PCIe
 * bandwidth and the EDC counter, which answer 2.  The queries that the library answers without the driver answer as
 * usual: the UUID, index and device paths, and the serial number, firmware
 * versions, brand, properties, compute capability, core count, MPC mode,
 * supported event types, memory total, bus width and memory type.  Queries
 * of the reset GPU itself answer as usual, through its own access.
 * A reset or an MPC change (qzmlDeviceSetMpcMode,
 * qzmlDeviceSetMpcConfiguration) of another GPU meanwhile finds its own
 * access released: it answers 2 at once, waiting for nothing, and the other
 * GPUs stay released, their queries answering 2 as before.
 * qzsimResetEnd lets the reset go on: the library opens the other GPUs'
 * access again before qzmlDeviceReset returns, and the same queries answer
 * as before (but for a GPU whose access is taken then: see qzsimTakeAccess).
 * qzsimResetEnd returns once that qzmlDeviceReset has, and answers
 * its QzmlReturn (0 on the simulated node), or -1 when no reset of `gpu` is
 * held. */
int qzsimResetStart(unsigned int gpu);
int qzsimResetEnd(unsigned int gpu);

/* The driver access of the GPU.  After qzsimTakeAccess the driver refuses
 * every command sent to the GPU's misc node with its status "access failed",
 * and nothing reaches the GPU; qzsimGiveAccess ends that.  -1 when the access
 * is taken already (qzsimTakeAccess) or not taken (qzsimGiveAccess).
 *
 * What the library then answers: a query of that GPU that asks the driver
 * answers what the library makes of a refused request, with its outputs as a
 * failed query leaves them: 999 for the name (the query leaves it empty) and
 * for the memory used and its utilisation (the library folds a failed usage
 * record into 999); 4 for the maximum clock (qzmlGpuGetMaxClock) and the
 * hardware-recovery counter, on every board; 2 (QZML_ERROR_DRIVER_ACCESS) for
 * every other one, such as the temperatures, the clock, power, utilisation,
 * PCI information, fans, memory clocks and ECC, and for a setting (which then
 * has no effect), also those that otherwise answer 3.  One that otherwise
 * answers 4 answers 4, but for the fans' speed and rpm and the PCIe
 * bandwidth, which answer 2.  The CPU and memory affinities and the queries
 * that answer as usual during another GPU's reset (qzsimResetStart) answer
 * as usual, and the other GPUs are not touched.  Once the access is given
 * back the same handles answer as before: the library keeps its
 * descriptors.  But a GPU whose access is taken while another GPU's reset
 * holds it released (qzsimResetStart) is not opened again when that reset
 * ends, since the driver refuses the opening: after the give-back it goes on
 * answering 2 to every query that asks the driver, as while released, and
 * its own qzmlDeviceReset answers 2, until a reset of another GPU ends (and
 * opens it) or a new start-up. */
int qzsimTakeAccess(unsigned int gpu);
int qzsimGiveAccess(unsigned int gpu);

/* The PCI driver's binding of the GPU.  qzsimUnbind takes the GPU from the
 * driver as an unbind does (its entry in /sys/bus/pci/drivers/qzgpu and its
 * driver link go); qzsimBind binds it again.  -1 when the GPU is unbound
 * already (qzsimUnbind) or bound (qzsimBind).  The driver's event files
 * follow the GPUs bound now: /proc/driver/vesk/gpuNN is the file of the bound
 * GPU at position NN (hexadecimal) in the order of the node's GPUs, the
 * position a start-up gives it, and an unbound GPU has none and raises no
 * event.
 *
 * What the library then answers: a library started before keeps the GPU and
 * answers for it as before (take its access too to play a GPU that is gone);
 * its event sets keep the files they had opened, and a set that registers a
 * GPU afterwards opens the file of the GPU's old index, which may now be
 * another GPU's or none (999).  A start-up after qzsimUnbind (qzmlLibraryInit
 * once the last handle was shut down) does not find the GPU: the count is one
 * less, the GPUs after it move up one index, and its UUID and PCI address
 * give 7 (QZML_ERROR_NOT_FOUND); each GPU's events arrive with its new index
 * and its own UUID.  After qzsimBind the next start-up finds it again, at its
 * old index. */
int qzsimUnbind(unsigned int gpu);
int qzsimBind(unsigned int gpu);

typedef int (*QzsimAttachFn)(unsigned int gpus);
typedef void (*QzsimDetachFn)(void);
typedef int (*QzsimRaiseEventFn)(unsigned int gpu, unsigned int eventType, const void *data, unsigned int size);
typedef int (*QzsimGpuControlFn)(unsigned int gpu); /* the other six controls */

#ifdef __cplusplus
}
#endif

#endif
