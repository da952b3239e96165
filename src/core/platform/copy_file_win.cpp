#include <cerrno>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

Error At(CopyStage stage, Error cause) {
  return Error::WrapWithDetail(std::move(cause), CopyFailure{stage});
}

struct Destination {
  win::Handle file;
  bool created = false;
};

Result<Destination> OpenDestination(const std::string& path, const CopyOptions& options) {
  teardown::FileSystemChange change;
  const std::wstring wide = win::WidePath(path);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  Destination out;
  out.file = win::Handle(CreateFileW(wide.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.file.valid()) {
    out.created = true;
    return out;
  }
  const DWORD error = GetLastError();
  if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
      options.existing == ExistingFile::Fail) {
    return win::Win32Error("open", path, error);
  }
  out.file = win::Handle(CreateFileW(wide.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.file.valid()) return win::LastWin32Error("open", path);
  return out;
}

bool SameFileAs(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& destination,
                const CopyOptions& options) {
  const DWORD source_attributes = GetFileAttributesW(win::WidePath(source).c_str());
  if (source_attributes != INVALID_FILE_ATTRIBUTES &&
      (source_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return At(CopyStage::OpenSource, SystemError("read", source, EISDIR));
  }
  const win::Handle in = win::OpenForReading(source);
  if (!in.valid()) return At(CopyStage::OpenSource, win::LastWin32Error("open", source));

  if (options.folders == MissingFolders::Create) {
    const std::string folder = base::FolderOf(destination, base::PathStyle::kWindows);
    if (!folder.empty() &&
        GetFileAttributesW(win::WidePath(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (auto made = MakeDirs(folder); !made) return At(CopyStage::MakeFolder, made.error());
    }
  }

  auto opened = OpenDestination(destination, options);
  if (!opened) return At(CopyStage::OpenDestination, opened.error());
  Destination out = std::move(*opened);
  if (SameFileAs(in.get(), out.file.get())) {
    if (options.same_file == SameFile::LeaveAsIs) return Ok();
    return At(CopyStage::OpenDestination,
              Errorf("open {}: it is the source file itself", destination));
  }
  if (!out.created && !SetEndOfFile(out.file.get())) {
    return At(CopyStage::OpenDestination, win::LastWin32Error("truncate", destination));
  }

  std::vector<char> buffer(size_t{1} << 16);
  while (true) {
    auto n = win::ReadSome(in.get(), buffer.data(), buffer.size(), source);
    if (!n) return At(CopyStage::ReadSource, n.error());
    if (*n == 0) break;
    if (auto written =
            win::WriteAll(out.file.get(), std::string_view(buffer.data(), *n), destination);
        !written) {
      return At(CopyStage::WriteDestination, written.error());
    }
  }
  if (options.flush == FlushToStorage::Yes && !FlushFileBuffers(out.file.get())) {
    return At(CopyStage::WriteDestination, win::LastWin32Error("sync", destination));
  }
  if (!out.file.Close()) {
    return At(CopyStage::WriteDestination, win::LastWin32Error("close", destination));
  }
  return Ok();
}

}  // namespace mivra::core::platform
