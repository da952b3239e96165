// Child processes on Windows: CreateProcessW with a quoted command line, an
// explicit UTF-16 environment block, and a job object holding the child and
// whatever it starts, so that an interrupted run can stop all of it.
#include <algorithm>
#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/command_line.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

using child_process::CannotRun;

Error CannotRunWin32(const std::string& name, DWORD error) {
  return CannotRun(name, win::ErrnoOf(error));
}

std::wstring NameOfEntry(std::wstring_view entry) {
  // "=C:=C:\dir" entries (the current folder per drive) start with "=".
  const size_t equals = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals));
}

// mivra's environment with `changes` applied (names compared as Windows
// compares them: ignoring case), as a sorted CREATE_UNICODE_ENVIRONMENT block.
std::wstring EnvironmentBlock(const std::vector<EnvChange>& changes) {
  std::vector<std::wstring> entries;
  if (LPWCH block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const EnvChange& change : changes) {
    const std::wstring name = win::Wide(change.name);
    std::erase_if(entries, [&](const std::wstring& e) {
      return win::EqualsIgnoringCase(NameOfEntry(e), name);
    });
    if (change.value) entries.push_back(name + L"=" + win::Wide(*change.value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out.push_back(L'\0');
  }
  if (entries.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (written == 0 || written >= n) return path;
  out.resize(written);
  return out;
}

std::string CmdExe() {
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return win::Utf8(std::wstring(system, n)) + "\\cmd.exe";
}

bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos;
}

// `base` itself when it names a file, else `base` with one of %PATHEXT%'s
// extensions: a name with an extension is taken as it stands first, as
// Windows runs it.
std::optional<std::string> FindExecutable(const std::string& base) {
  const auto is_file = [](const std::string& p) {
    auto info = GetFileInfo(p);
    return info && info->type == FileType::Regular;
  };
  if (HasExtension(base::NameOf(base, base::PathStyle::kWindows)) && is_file(base)) return base;
  for (const std::wstring& extension : win::ExecutableExtensions()) {
    // In lower case, as Windows shows extensions; the file system ignores case.
    const std::string candidate = base + base::ToLower(win::Utf8(extension));
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// An inheritable copy of a handle, for a child's standard stream.
Result<win::Handle> Inheritable(HANDLE handle, const std::string& program) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return CannotRunWin32(program, GetLastError());
  }
  return win::Handle(copy);
}

Result<win::Handle> OpenNul(DWORD access, const std::string& program) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle nul(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return CannotRunWin32(program, GetLastError());
  return nul;
}

// The child's stream: the given handle, or mivra's own as an inheritable
// copy (none when mivra has none).
Result<win::Handle> InheritedStream(DWORD which, const std::string& program) {
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return win::Handle();
  auto copy = Inheritable(own, program);
  if (!copy) return win::Handle();  // not a handle that can be passed on
  return copy;
}

Result<std::string> ReadAll(HANDLE pipe, const std::string& program) {
  std::string out;
  char buffer[8192];
  while (true) {
    TRY_ASSIGN(const size_t n, win::ReadSome(pipe, buffer, sizeof buffer, program));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// What cmd.exe acts on in a batch file's own path when the batch file uses
// it (as the Gradle wrapper's "set DIRNAME=%~dp0" does), even unquoted in
// the command line.
constexpr std::string_view kActsOnPath = "&|<>^";

// The cmd.exe command line that runs the batch file `program` (found by
// LookPath) with argv[1...]. Started in the current folder, a relative path
// is passed as it is (".\gradlew.bat"), so that the folders above it never
// pass through cmd.exe's reading of the command line; otherwise in full. A
// batch file in a folder whose path holds one of & | < > ^ is refused.
Result<std::string> BatchCommand(const std::string& program, const std::vector<std::string>& argv,
                                 bool in_current_folder) {
  const std::string full = win::Utf8(FullPath(win::Wide(program)));
  const std::string folder = base::FolderOf(full, base::PathStyle::kWindows);
  if (const size_t at = folder.find_first_of(kActsOnPath); at != std::string::npos) {
    return Errorf(
        "cannot run the batch file {} in the folder {}: the folder's path holds \"{}\", which "
        "cmd.exe acts on when the batch file uses its own path; move it to a folder whose path "
        "holds none of & | < > ^",
        base::Quote(base::NameOf(full, base::PathStyle::kWindows)), folder, folder[at]);
  }
  // Neither rooted ("\\x", "/x") nor on a drive ("C:x").
  const bool relative = !program.empty() && program[0] != '\\' && program[0] != '/' &&
                        !(program.size() >= 2 && program[1] == ':');
  std::vector<std::string> command = argv;
  command[0] = in_current_folder && relative ? program : full;
  return command_line::BatchCommandLine(CmdExe(), command);
}

}  // namespace

namespace win {

void StopChild(ChildId id, UINT code) {
  const auto* child = reinterpret_cast<const ChildHandles*>(static_cast<intptr_t>(id));
  if (child == nullptr) return;
  if (child->job != nullptr) {
    TerminateJobObject(child->job, code);
  } else {
    TerminateProcess(child->process, code);
  }
}

}  // namespace win

Status CheckArguments(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("no program to run");
  TRY_ASSIGN(const std::string program, LookPath(argv[0]));
  if (!command_line::IsBatchFile(program)) return Ok();
  TRY(BatchCommand(program, argv, true));
  return Ok();
}

std::string LocalScript(std::string_view name) { return ".\\" + std::string(name) + ".bat"; }

Result<std::string> LookPath(const std::string& name) {
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (auto found = FindExecutable(name)) return *found;
    return CannotRun(name, "no such file or directory");
  }
  // Only %PATH% is searched: the current folder is not, so a file placed in
  // a project cannot stand in for a system program.
  for (const auto& dir : base::Split(GetEnv("PATH").value_or(""), ";")) {
    std::string folder = dir;
    std::erase(folder, '"');
    if (folder.empty()) continue;
    if (auto found = FindExecutable(base::JoinPath(folder, name, base::PathStyle::kWindows)))
      return *found;
  }
  return CannotRun(name, "not found on PATH");
}

namespace child_process {

struct Child {
  win::ChildHandles handles;  // what a ChildId points at while the child runs
  win::Handle process;
  win::Handle job;
  win::Handle out_read;  // with OutputMode::Capture
};

void ChildDeleter::operator()(Child* child) const { delete child; }

Result<ChildPtr> Start(const std::string& program, const ProcessOptions& options) {
  const std::string& name = options.argv[0];
  // The program as CreateProcessW is to start it, and the command line it
  // receives. Batch files need cmd.exe, with arguments it cannot misread.
  std::wstring application;
  std::wstring command;
  if (command_line::IsBatchFile(program)) {
    TRY_ASSIGN(const std::string line,
               BatchCommand(program, options.argv, options.working_dir.empty()));
    application = win::Wide(CmdExe());
    command = win::Wide(line);
  } else {
    application = FullPath(win::WidePath(program));
    command = win::Wide(command_line::Join(options.argv));
  }

  const std::wstring working_dir =
      options.working_dir.empty() ? std::wstring() : win::WidePath(options.working_dir);

  TRY_ASSIGN(win::Handle null_in, OpenNul(GENERIC_READ, program));
  ChildPtr child(new Child);
  win::Handle child_out, child_err;
  if (options.stdout_mode == OutputMode::Capture) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
      return CannotRunWin32(name, GetLastError());
    child->out_read = win::Handle(read_end);
    child_out = win::Handle(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  } else if (options.stdout_mode == OutputMode::Discard) {
    TRY_ASSIGN(child_out, OpenNul(GENERIC_WRITE, program));
  } else {
    TRY_ASSIGN(child_out, InheritedStream(STD_OUTPUT_HANDLE, program));
  }
  if (options.stderr_mode == OutputMode::Discard) {
    TRY_ASSIGN(child_err, OpenNul(GENERIC_WRITE, program));
  } else {
    TRY_ASSIGN(child_err, InheritedStream(STD_ERROR_HANDLE, program));
  }

  std::wstring environment = EnvironmentBlock(options.environment);
  TRY(StartTrackedChild([&]() -> Result<ChildId> {
    // Only the three streams are passed on, never another handle
    // that happens to be inheritable.
    HANDLE streams[3] = {null_in.get(), child_out.get(), child_err.get()};
    DWORD stream_count = 0;
    HANDLE inherited[3];
    for (HANDLE h : streams) {
      if (h != nullptr &&
          std::find(inherited, inherited + stream_count, h) == inherited + stream_count) {
        inherited[stream_count++] = h;
      }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return CannotRunWin32(name, GetLastError());
    }
    const bool listed =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  stream_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = child_out.get();
    startup.StartupInfo.hStdError = child_err.get();
    if (listed) startup.lpAttributeList = attributes;

    PROCESS_INFORMATION info{};
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = CreateProcessW(
        application.c_str(), command.data(), nullptr, nullptr, TRUE, flags, environment.data(),
        working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) return CannotRunWin32(name, error);
    child->process = win::Handle(info.hProcess);
    const win::Handle thread(info.hThread);
    // Everything the child starts stays in its job, so that an
    // interruption can end Gradle's own children too. Where no
    // job can be made (an outer job forbids it), the child alone.
    child->job = win::Handle(CreateJobObjectW(nullptr, nullptr));
    if (child->job.valid() && !AssignProcessToJobObject(child->job.get(), child->process.get())) {
      child->job.Close();
    }
    child->handles.process = child->process.get();
    child->handles.job = child->job.get();
    ResumeThread(thread.get());
    return static_cast<ChildId>(reinterpret_cast<intptr_t>(&child->handles));
  }));
  // The child holds its own copies of its streams, closed here on return.
  return child;
}

Result<std::string> ReadOutput(Child& child, const std::string& program) {
  auto captured = ReadAll(child.out_read.get(), program);
  child.out_read.Close();
  return captured;
}

Result<Ending> Wait(Child& child, const std::string& program) {
  WaitForSingleObject(child.process.get(), INFINITE);
  ForgetChild();
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) {
    return SystemError("wait", program, win::ErrnoOf(GetLastError()));
  }
  Ending ending;
  ending.kind = Ending::Kind::Exited;
  ending.code = code;
  return ending;
}

}  // namespace child_process

}  // namespace mivra::core::platform
