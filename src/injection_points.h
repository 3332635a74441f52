// Every point where a test, a fuzz target or the simulated node puts something of its
// own in place of the real thing, one line each.  Nothing in the library includes this
// header and none of these points leaves libqzml.so; a test includes it to reach them.
//
// The library's own points come in through the headers below.  The simulator's and the
// programs' points lie in layers above the library, so they are only named here.
#pragma once

#include "platform/cml/linux/host.h"
#include "platform/fol/physical_device.h"
#include "sdk/log.h"
#include "src/handles.h"
#include "src/library_backend.h"
#include "src/perf_monitor.h"
#include "src/pfm/platform/pfm_host.h"

// ---- the host seam: the one view of the operating system ---------------------------
//
// qzmp::linux_::detail::installHost(HostParts)   replaces the file-system view, the kernel
//                                                I/O and the program runner (a null part:
//                                                the production one); currentHost() gives
//                                                the parts in force, to put them back.
//   qzmp::linux_::FsView                         logical paths (/sys, /dev, /proc, /etc, /var)
//                                                to host ones, per use, and back.
//   qzmp::linux_::KernelIo                       device open/close/ioctl/mmap, epoll, every
//                                                sleep and the clock (nowMs).
//   qzmp::linux_::ProgramRunner                  external programs started by absolute path.
//
// pfm::host::mapPath/sleepNs/nowMs               the engine's paths, pauses and clock: not a
//                                                point of their own, they follow the host
//                                                seam above (src/host_wiring.cpp).
// pfm::host::setDriverLibrary(name)              the name the engine gives dlopen for the
//                                                user-mode driver library; "" restores it.
//
// ---- the library's other points -----------------------------------------------------
//
// qzmp::featureCreatedHook                       told the class of each feature object a
//                                                device object creates (null: nothing).
// qzml::setLibraryBackendFactory(factory)        the backend every library initialisation
//                                                builds (empty: the device manager's).
// qzml::setPfmEngineFactory(factory)             the engine each performance monitor drives
//                                                (empty: the counter dumper); returns the
//                                                previous one.
// qzml::PfmEngine::sleepMicroseconds/nowMs       virtual, so a scripted engine keeps its own
//                                                pauses and clock.
// qzml::handleSlotCount()                        slots the handle registries ever allocated.
// qzml::checkHandle(handle)                      the registries' membership probe, without
//                                                resolving the object.
// qzsdk::setLogClock / setLogThreadId            the clock and thread id a log line is
//                                                stamped with (null: the real ones).
// qzsdk::logger().callback                       the logger's callback target and threshold.
//
// ---- the simulated node (sim/, above the library: named, not included) -------------
//
// qzsim::Node::install/uninstall                 installs its view, a KernelIo of the test
//                                                and its program runner through installHost.
// qzsim::SimView::override/refuseRead            one use of one path sent elsewhere; reads
//                                                refused.
// qzsim::FaultPlan::arm (sim/fault_plan.h)       one fault at the n-th call of one name on the
//                                                misc and render nodes (their `plan` member)
//                                                and the protocol-0 driver behind them.
// qzsim::MiscNodeKernel::onSleep                 every sleep of a retry loop, with its request.
// simDrm() (sim/drm/sim_drm_control.h)           the fake user-mode driver library's controls:
//                                                reset, fail/failOnce a call, call log and
//                                                counts, start answer, instances and samples,
//                                                ring headers, jobs and their bytes.
// simdrm_elapse (sim/drm/sim_drm_firmware.cpp)   time passing for the fake's running
//                                                firmwares; the sim build calls it at each
//                                                pause of its node.
//
// ---- the programs (their own layers: named, not included) ---------------------------
//
// qztk::FileSystem::setHooks/clearHooks          per-path open/write/close/ioctl hooks
//                                                (FileHooks) of the programs' file system
//                                                (internal/base/fs.h).
// qzbind::qzml::detail::setLibraryName(name)     the library the binding loads
//                                                (binding/qzml/lib.h).
