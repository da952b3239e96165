#include <cerrno>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/signals.hpp"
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

// Gives up a copy that Ctrl-C interrupted.
DWORD CALLBACK OnProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                          HANDLE, HANDLE, LPVOID) {
  return InterruptSignal() != 0 ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// The system's own copy into the (empty) destination: it clones the data
// where the file system can (block cloning on ReFS and Dev Drive) and copies
// it in large pieces elsewhere. Gives back false, with nothing lost, when it
// cannot (the buffered copy then runs and names what fails).
bool SystemCopy(const std::string& source, const std::string& destination) {
  const std::wstring to = win::WidePath(destination);
  if (!CopyFileExW(win::WidePath(source).c_str(), to.c_str(), OnProgress, nullptr, nullptr, 0)) {
    return false;
  }
  // The copy takes the source's attributes; a read-only one would keep
  // mivra (and the channel tool) from finishing or replacing the file.
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return true;
}

Status CopyThroughBuffer(HANDLE in, HANDLE out, const std::string& source,
                         const std::string& destination) {
  std::vector<char> buffer(size_t{1} << 16);
  while (true) {
    auto n = win::ReadSome(in, buffer.data(), buffer.size(), source);
    if (!n) return At(CopyStage::ReadSource, n.error());
    if (*n == 0) return Ok();
    if (auto written = win::WriteAll(out, std::string_view(buffer.data(), *n), destination);
        !written) {
      return At(CopyStage::WriteDestination, written.error());
    }
  }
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

  // The destination is known now; the system copies into it by name, and
  // it is opened again to be flushed and closed (or for the buffered copy).
  out.file.Close();
  const bool copied = SystemCopy(source, destination);
  if (InterruptSignal() != 0) return At(CopyStage::WriteDestination, Error("interrupted"));
  // (A failed system copy may have removed the file.)
  out.file = win::Handle(CreateFileW(
      win::WidePath(destination).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
      nullptr, copied ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.file.valid()) {
    return At(CopyStage::WriteDestination, win::LastWin32Error("open", destination));
  }
  if (!copied) {
    if (!SetEndOfFile(out.file.get())) {
      return At(CopyStage::WriteDestination, win::LastWin32Error("truncate", destination));
    }
    TRY(CopyThroughBuffer(in.get(), out.file.get(), source, destination));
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
