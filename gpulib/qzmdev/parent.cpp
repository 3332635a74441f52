#include <fcntl.h>

#include <algorithm>
#include <tuple>

#include "gpulib/kfile/kfile.h"
#include "gpulib/qzmdev/qzmdev.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"
#include "internal/path/path.h"

namespace qzmdev {

using qztk::Error;
using qztk::errorf;
using qztk::errorWrap;

namespace {

// mode of the command files' open (they are never created).
constexpr mode_t kCommandFileMode = 0200;

// One open, one write of the whole text, then the close whatever happened.
// The open takes the command file itself only, never a link or another kind
// of file planted in its place.
Error writeCommand(qztk::FileSystem& fs, const std::string& path, std::string_view text, std::string_view openCtx,
                   std::string_view writeCtx) {
  auto f = kfile::openForWriting(fs, path, O_WRONLY | O_SYNC, kCommandFileMode);
  if (!f) return Error::wrap(openCtx, f.error());
  auto n = (*f)->writeOnce(text);
  (void)(*f)->close();
  if (!n) return Error::wrap(writeCtx, n.error());
  if (*n != text.size()) return errorf("{}: write {}: short write", writeCtx, path);
  return {};
}

// The name with its last n characters dropped when they repeat its first n
// (n being the length minus 4).
std::string_view trimmedName(std::string_view s) {
  if (s.size() <= 4) return s;
  const size_t n = s.size() - 4;
  if (s.substr(s.size() - n) == s.substr(0, n)) return s.substr(0, 4);
  return s;
}

bool fiveLetterM(std::string_view s) { return s.size() == 5 && s[0] == 'm'; }

}  // namespace

// Type names sort by three keys: five-character names beginning with "m"
// first; then the names compared byte-wise with a repeated tail dropped (a
// name of length L whose last L-4 characters repeat its first L-4 compares as
// its first four characters); then the whole names byte-wise.  Four-character
// names compare plainly byte-wise, names that share all but their last four
// characters compare byte-wise after the trimming, and every other pair still
// gets a fixed place, so the listing is the same on every run.
bool typeNameLess(std::string_view a, std::string_view b) {
  return std::make_tuple(!fiveLetterM(a), trimmedName(a), a) < std::make_tuple(!fiveLetterM(b), trimmedName(b), b);
}

uint64_t addressKey(std::string_view address) {
  std::string digits;
  for (char c : address) {
    if (c != ':' && c != '.') digits += c;
  }
  qztk::UintParse p = qztk::parseUintRaw(digits, 64, qztk::syntax::kHex);
  if (p.status == qztk::NumberStatus::kSyntax) return 0;
  return p.value;  // saturated when too large
}

qztk::Result<std::shared_ptr<ParentDevice>> NewParentDevice(std::shared_ptr<qztk::FileSystem> fs,
                                                            std::string_view path) {
  auto dev = qzpci::NewDevice(fs, path);
  if (!dev) return Error::wrap("failed to construct QZ PCI device", dev.error());
  if (!*dev) return std::shared_ptr<ParentDevice>();
  std::shared_ptr<qzpci::QzPCIDevice> pci = std::move(*dev);

  auto matches = fs->glob(fmt::format("{}/mdev_supported_types/qzgpu-*/name", pci->Path));
  if (!matches) return Error::wrap("unable to get files in mdev_supported_types directory", matches.error());
  std::map<std::string, std::string> paths;
  for (const std::string& m : *matches) {
    auto content = fs->readFile(m);
    if (!content) return errorWrap(content.error(), "unable to read file {}", m);
    paths[std::string(qztk::trimSpace(*content))] = qztk::path::dir(m);
  }
  return std::make_shared<ParentDevice>(std::move(pci), std::move(paths));
}

qztk::Result<std::vector<std::shared_ptr<ParentDevice>>> Mdev::GetAllParentDevices() const {
  auto entries = fs_->readDir(mdevParentRoot);
  if (!entries) return Error::wrap("unable to read PCI bus devices", entries.error());
  std::vector<std::shared_ptr<ParentDevice>> parents;
  for (const qztk::DirEntry& e : *entries) {
    auto p = NewParentDevice(fs_, qztk::path::join(mdevParentRoot, e.name));
    if (!p) return Error::wrap("error constructing QZ parent device", p.error());
    if (*p) parents.push_back(std::move(*p));
  }
  std::stable_sort(parents.begin(), parents.end(),
                   [](const auto& a, const auto& b) { return addressKey(a->Address()) < addressKey(b->Address()); });
  return parents;
}

std::vector<std::string> ParentDevice::GetAvailableTypes() const {
  std::vector<std::string> types;
  for (const auto& [name, dir] : mdevPaths_) {
    auto available = IsMDEVTypeAvailable(name);
    if (available && *available) types.push_back(name);
  }
  std::sort(types.begin(), types.end(), [](const std::string& a, const std::string& b) { return typeNameLess(a, b); });
  return types;
}

bool ParentDevice::IsMDEVTypeSupported(std::string_view type) const {
  return mdevPaths_.find(std::string(type)) != mdevPaths_.end();
}

ParentDevice::Instances ParentDevice::GetAvailableMDEVInstances(std::string_view type) const {
  auto it = mdevPaths_.find(std::string(type));
  if (it == mdevPaths_.end()) return {};
  auto content = dev_->fs->readFile(qztk::path::join(it->second, "available_instances"));
  if (!content) return {-1, Error::wrap("unable to read available_instances file", content.error())};
  auto n = qztk::parseInt(qztk::trimSpace(*content), 64, qztk::syntax::kDecimal);
  if (!n) return {-1, Error::wrap("unable to convert available_instances to an int", n.error())};
  return {*n, {}};
}

qztk::Result<bool> ParentDevice::IsMDEVTypeAvailable(std::string_view type) const {
  Instances i = GetAvailableMDEVInstances(type);
  if (i.error) return errorWrap(i.error, "failed to get available instances for mdev type {}", type);
  return i.count > 0;
}

Error ParentDevice::CreateMDEVDevice(std::string_view type, std::string_view uuid) const {
  auto it = mdevPaths_.find(std::string(type));
  if (it == mdevPaths_.end()) {
    return errorf("unable to create mdev {}: mdev not supported by parent device {}", type, Address());
  }
  return writeCommand(*dev_->fs, qztk::path::join(it->second, "create"), uuid, "unable to open create file",
                      "unable to create mdev");
}

Error ParentDevice::DeleteMDEVDevice(std::string_view uuid) const {
  return writeCommand(*dev_->fs, qztk::path::join({Path(), uuid, "remove"}), "1", "unable to open remove file",
                      "unable to delete mdev");
}

qztk::Result<std::shared_ptr<qzpci::QzPCIDevice>> ParentDevice::GetPhysicalFunction() const {
  if (!dev_->IsVF) return dev_;
  const std::string physfn = qztk::path::join(Path(), "physfn");
  auto target = dev_->fs->realPath(physfn);
  if (!target) return errorWrap(target.error(), "unable to resolve {}", physfn);
  auto pf = qzpci::NewDevice(dev_->fs, *target);
  if (!pf) return pf.error();
  return std::shared_ptr<qzpci::QzPCIDevice>(std::move(*pf));
}

}  // namespace qzmdev
