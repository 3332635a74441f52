// The program-start state of the binding and the emulation test.
#include "binding/qzml/fake.h"

#include "binding/qzml/pci.h"
#include "binding/qzml/utils.h"

namespace qzbind::qzml {

namespace detail {

namespace {
ProgramState gState;
bool gStarted = false;
}  // namespace

PciInfo EmulationValues::defaultPciInfo() {
  PciInfo info{};
  info.pciDeviceId = (0x0400u << 16) | (QZ_PCI_VENDOR_ID & 0xFFFFu);
  info.pciSubsystemId = (0x0423u << 16) | (QZ_PCI_VENDOR_ID & 0xFFFFu);
  return info;
}

ProgramState& state() {
  if (!gStarted) Start(std::make_shared<qztk::FileSystem>());
  return gState;
}

const EmulationValues& emulationValues() { return state().values; }

bool emulationOn() { return fileExists(kEmulationMarker); }

}  // namespace detail

void Start(std::shared_ptr<qztk::FileSystem> fs) {
  detail::gStarted = true;
  detail::ProgramState& st = detail::gState;
  st.fs = std::move(fs);
  st.fileExistsCache.clear();
  st.values = detail::EmulationValues{};
  // A failed scan leaves no GPU to emulate; the reason goes nowhere.
  auto gpus = detail::getGPUs(*st.fs);
  st.scannedGPUs = gpus ? std::move(*gpus) : std::vector<PciDevice>{};
}

}  // namespace qzbind::qzml
