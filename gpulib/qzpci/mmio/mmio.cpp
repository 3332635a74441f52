/*
 * Maps files as shared memory and keeps a process-wide record of each mapping's start and length.
 * open() adds an entry once mmap succeeds, and Close removes it together with the mapping, both
 * under one mutex. Sync works on the view alone and never consults the record.
 */
#include "gpulib/qzpci/mmio/mmio.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace qzpci::mmio {

using qztk::Error;

namespace {

// The active mappings made by open(): first byte → length.
std::mutex gMapsMutex;
// Built on first use; hold gMapsMutex for as long as the returned reference is used.
std::map<const uint8_t*, size_t>& activeMaps() {
  static std::map<const uint8_t*, size_t> maps;
  return maps;
}

Error sysError(int errnum) { return Error::sys(qztk::sysErrorText(errnum), errnum); }

}  // namespace

qztk::Result<Mmio> open(qztk::FileSystem& fs, std::string_view path, int64_t offset, int64_t size, int flags) {
  int prot = 0;
  if (flags == kReadOnly) {
    prot = PROT_READ;
  } else if (flags == kReadWrite) {
    prot = PROT_READ | PROT_WRITE;
  } else {
    return qztk::errorf("invalid flags: {}", flags);
  }
  // The descriptor is closed when `file` goes; the mapping stays.
  auto file = fs.open(path, flags == kReadOnly ? O_RDONLY : O_RDWR, 0);
  if (!file) return Error::wrap("failed to open file", file.error());
  auto info = (*file)->stat();
  if (!info) return Error::wrap("failed to get file info", info.error());
  const int64_t fileSize = static_cast<int64_t>(info->size);
  // A negative size passes this test and then becomes the file size. For an empty file that is 0,
  // which mmap refuses with EINVAL.
  if (fileSize < size) return Error::make("requested size larger than file size");
  if (size < 0) size = fileSize;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, (*file)->fd(), static_cast<off_t>(offset));
  if (p == MAP_FAILED) return Error::wrap("failed to mmap file", sysError(errno));
  auto* data = static_cast<uint8_t*>(p);
  {
    std::lock_guard<std::mutex> lock(gMapsMutex);
    activeMaps()[data] = static_cast<size_t>(size);
  }
  return Mmio(bytes::Bytes::native(data, static_cast<size_t>(size)));
}

Error Mmio::Sync() const {
  // Nothing to write back for an empty view.
  if (Len() == 0) return {};
  // msync wants a page-aligned address, so a slice that starts inside a page fails with EINVAL.
  if (::msync(Raw(), Len(), MS_SYNC | MS_INVALIDATE) != 0) return Error::wrap("failed to msync file", sysError(errno));
  return {};
}

Error Mmio::Close() const {
  std::lock_guard<std::mutex> lock(gMapsMutex);
  auto& maps = activeMaps();
  auto it = maps.find(Raw());
  // For a 4096-byte mapping, a 16-byte slice at offset 0 finds the entry but differs in length,
  // and a second Close finds no entry; both get EINVAL.
  if (Len() == 0 || it == maps.end() || it->second != Len()) {
    return Error::wrap("failed to munmap file", sysError(EINVAL));
  }
  // The lock stays held until the entry is gone, since another thread's mmap may get this address
  // as soon as it is free. A failed munmap keeps the entry, so Close can be repeated.
  if (::munmap(Raw(), Len()) != 0) return Error::wrap("failed to munmap file", sysError(errno));
  maps.erase(it);
  return {};
}

}  // namespace qzpci::mmio
