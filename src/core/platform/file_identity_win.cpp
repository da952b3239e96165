/*
 * Opens the path once and asks that one handle two questions, because the change time is only in
 * FILE_BASIC_INFO while volume, index and size come from BY_HANDLE_FILE_INFORMATION.
 */
#include "core/platform/file_identity.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

// 100-nanosecond ticks between 1601-01-01 (Windows' epoch) and 1970-01-01.
constexpr int64_t kEpochDifferenceTicks = 116'444'736'000'000'000;

int64_t Nanoseconds(int64_t ticks_since_1601) {
  // The shift to 1970 comes first: scaling the epoch difference itself by 100 would already
  // overflow int64_t. One second past the epoch, 10'000'000 ticks, gives 1'000'000'000 ns.
  return (ticks_since_1601 - kEpochDifferenceTicks) * 100;
}

int64_t Ticks(const FILETIME& t) {
  // The high half is widened first, since shifting a 32-bit value by 32 is undefined.
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

Result<FileIdentity> GetFileIdentity(const std::string& path) {
  // No access rights asked for: reading the attributes needs none, and
  // another program's open handle never stands in the way.
  const win::Handle file(CreateFileW(win::WidePath(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // FILE_FLAG_BACKUP_SEMANTICS above lets a folder be opened too, so folders also get an identity.
  if (!file.valid()) return win::LastWin32Error("stat", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return win::LastWin32Error("stat", path);
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
    return win::LastWin32Error("stat", path);
  }
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = Nanoseconds(Ticks(info.ftLastWriteTime));
  id.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  return id;
}

}  // namespace mivra::core::platform
