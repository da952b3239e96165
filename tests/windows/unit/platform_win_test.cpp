// The Windows side of the platform layer, run under Windows (or Wine):
// command lines as programs and cmd.exe read them, child environments,
// replacing a file another program holds, non-ASCII and long paths.
#include <gtest/gtest.h>
#include <windows.h>
// The platform layer's own functions of these names are meant here.
#undef CopyFile
#undef ReplaceFile

#include <chrono>
#include <sstream>

#include "core/platform/atomic_file.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/env.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process.hpp"
#include "core/platform/temp_files.hpp"

namespace mivra::core::platform {
namespace {

// Runs the platform layer against real Windows processes, files and environment variables, and
// checks some results through direct Win32 calls. The fixture gives each test a temporary folder
// of its own and removes it afterwards. Process tests start a recorder program, directly or
// through a batch file; it logs its arguments to args.log in that folder, and Runs parses the log
// so that what arrived can be compared with what was sent. Strings stay UTF-8 and are widened only
// for the Win32 calls.
std::wstring Wide(const std::string& utf8) {
  // The first call only measures. The length is passed explicitly, so n counts no terminator: "é"
  // is two bytes in and one unit out. Empty input gives 0 and an empty result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Sets a variable of this process for one test.
class ScopedVariable {
 public:
  // The old value is read before Set overwrites it. A variable that was absent is kept as nullopt,
  // so the destructor removes it again instead of leaving it empty.
  ScopedVariable(const std::string& name, const std::optional<std::string>& value)
      : name_(name), old_(GetEnv(name)) {
    Set(value);
  }
  ~ScopedVariable() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& value) {
    // The widened temporaries live until the end of the full expression, so both pointers stay
    // valid during the call. A null value deletes the variable.
    SetEnvironmentVariableW(Wide(name_).c_str(), value ? Wide(*value).c_str() : nullptr);
  }
  std::string name_;
  std::optional<std::string> old_;
};

class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("mivra-wintest-");
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    dir_ = *dir;
  }
  void TearDown() override { (void)RemoveAll(dir_); }
  std::string Path(const std::string& relative) const { return dir_ + "\\" + relative; }

  // The runs recorded by the stand-in program: one argument list each.
  std::vector<std::vector<std::string>> Runs() const {
    // Each "--- run" line opens a new list and the lines after it are that run's arguments; an
    // empty argument is an empty line and is kept. A missing log gives no runs, which is how tests
    // see that nothing started.
    std::vector<std::vector<std::string>> runs;
    auto text = ReadFile(Path("args.log"));
    if (!text) return runs;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      if (line == "--- run") {
        runs.emplace_back();
      } else if (!runs.empty()) {
        runs.back().push_back(line);
      }
    }
    return runs;
  }
  ProcessOptions Recorder(std::vector<std::string> args) const {
    ProcessOptions options;
    // The program goes first in argv. Tests that go through a batch file replace argv later and
    // keep the environment, so the recorder still learns where its log is.
    options.argv = {MIVRA_STANDIN_RECORDER};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {{"RECORD_ARGS_LOG", Path("args.log")}};
    return options;
  }
  // A batch file that passes its arguments on as gradlew.bat does (%*).
  std::string WrapperScript() const {
    const std::string path = Path("gradlew.bat");
    // The recorder's path is a string literal macro pasted into the script text. The last script
    // line hands on the recorder's exit status. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    EXPECT_TRUE(WriteFile(path, "@echo off\r\nsetlocal\r\n\"" MIVRA_STANDIN_RECORDER
                                "\" %*\r\nexit /b %ERRORLEVEL%\r\n")
                    .ok());
    return path;
  }

  std::string dir_;
};

TEST_F(WindowsPlatformTest, ProgramsGetTheirArgumentsExactly) {
  const std::vector<std::string> args = {
      "plain",        "two words",      "",          "say \"hi\"",
      "C:\\my dir\\", "a\\\\\"b",       "tab\there", "%PATH%",
      "\"&calc",      "C:\\游戏\\项目", "é"};
  auto run = RunProcess(Recorder(args));
  ASSERT_TRUE(run.ok()) << run.error().Message();
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0], args);
}

TEST_F(WindowsPlatformTest, BatchFilesGetTheirArgumentsAsText) {
  ProcessOptions options = Recorder({});
  options.argv = {WrapperScript(), "assembleRelease", "-Pname=with space", "-Dq=\"v\"",
                  "x&y|z",         "(a)^b",           "C:\\游戏\\项目",    "é",
                  "C:\\trailing\\"};
  auto run = RunProcess(options);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  ASSERT_EQ(Runs().size(), 1u);
  // argv[0] is the batch file itself, which %* leaves out, so the comparison starts at the second
  // element.
  EXPECT_EQ(Runs()[0], std::vector<std::string>(options.argv.begin() + 1, options.argv.end()));
}

TEST_F(WindowsPlatformTest, BatchArgumentsCmdCouldActOnAreRefusedAndNothingRuns) {
  const std::string canary = Path("canary.txt");
  // Each would create the canary (or run something) if cmd.exe read it as a command.
  const std::vector<std::string> attacks = {
      "\"&echo pwned>\"" + canary + "\"",  "x\" & echo pwned>" + canary + " & \"",
      "%COMSPEC% /c echo pwned>" + canary, "!COMSPEC!",
      "a\r\necho pwned>" + canary,
  };
  for (const auto& attack : attacks) {
    ProcessOptions options = Recorder({});
    options.argv = {WrapperScript(), "build", attack};
    auto run = RunProcess(options);
    ASSERT_FALSE(run.ok()) << attack;
    EXPECT_NE(run.error().Message().find("cannot pass the argument"), std::string::npos)
        << run.error().Message();
    // Two independent traces are checked: the canary shows a command that ran, the recorder's log
    // shows the script itself running.
    EXPECT_FALSE(GetFileInfo(canary).ok()) << attack;
    EXPECT_TRUE(Runs().empty()) << attack;  // the batch file never started
  }
}

TEST_F(WindowsPlatformTest, ArgumentsCanBeCheckedBeforeAnythingRuns) {
  const std::string wrapper = WrapperScript();
  auto checked = CheckArguments({wrapper, "-Pa=b c", "\"&calc"});
  ASSERT_FALSE(checked.ok());
  // The message shows the argument quoted and escaped, so "&calc appears as "\"&calc".
  EXPECT_NE(checked.error().Message().find("\"\\\"&calc\""), std::string::npos)
      << checked.error().Message();
  EXPECT_TRUE(CheckArguments({wrapper, "-Pa=b c", "-Dq=\"v\""}).ok());
  // A program that is no batch file gets anything as it is.
  EXPECT_TRUE(CheckArguments({MIVRA_STANDIN_RECORDER, "\"&calc", "%PATH%"}).ok());
  EXPECT_TRUE(Runs().empty());
}

TEST_F(WindowsPlatformTest, ChildEnvironmentChangesIgnoreTheCaseOfNames) {
  ScopedVariable own("MIVRA_TEST_CASE", "inherited");
  struct Case {
    std::optional<std::string> change;
    std::string recorded;
  };
  for (const Case& c : {Case{"changed é", "env=changed é"}, Case{std::nullopt, "env unset"}}) {
    (void)RemoveFile(Path("args.log"));
    ProcessOptions options = Recorder({});
    // Names the variable the recorder reports, as "env=" and its value or as "env unset". No
    // arguments are passed, so that line is the whole recorded run.
    options.environment.push_back({"RECORD_ARGS_ENV", "MIVRA_TEST_CASE"});
    // The lower-case name must hit the inherited upper-case entry. A case-sensitive merge would
    // leave "inherited" in place, and nullopt would remove nothing.
    options.environment.push_back({"mivra_test_case", c.change});
    ASSERT_TRUE(RunProcess(options).ok());
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0], std::vector<std::string>{c.recorded});
  }
  // mivra's own environment is left as it was.
  EXPECT_EQ(GetEnv("MIVRA_TEST_CASE"), "inherited");
}

TEST_F(WindowsPlatformTest, ExitStatusAndWorkingFolder) {
  ProcessOptions options = Recorder({"x"});
  options.environment.push_back({"RECORD_ARGS_EXIT", "3"});
  auto run = RunProcess(options);
  // A program that ran but returned non-zero is an error, not a success carrying a code.
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "exit status 3");

  options = Recorder({});
  // A folder that cannot be entered has its own "chdir " prefix, which tells it apart from a
  // failing program.
  options.working_dir = Path("missing");
  run = RunProcess(options);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().Message().starts_with("chdir ")) << run.error().Message();
}

TEST_F(WindowsPlatformTest, LookPathUsesPathextAndNeverTheCurrentFolder) {
  ASSERT_TRUE(WriteFile(Path("bin\\tool.cmd"), "@exit /b 0\r\n").ok());
  ASSERT_TRUE(WriteFile(Path("bin\\tool"), "not a program").ok());
  // The first PATH entry does not exist and must be skipped. In the second, the plain file "tool"
  // must be passed over in favour of tool.cmd.
  ScopedVariable path("PATH", Path("missing") + ";" + Path("bin"));
  ScopedVariable pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  auto found = LookPath("tool");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, Path("bin") + "/tool.cmd");
  EXPECT_EQ(LookPath("other").error().Message(), "cannot run \"other\": not found on PATH");
  // A path is taken as it stands, or with an extension of %PATHEXT%.
  found = LookPath(Path("bin\\tool"));
  ASSERT_TRUE(found.ok());
  // A PATH search joins folder and name with a forward slash, as above; a given path keeps its own
  // separators and only gains the extension.
  EXPECT_EQ(*found, Path("bin\\tool") + ".cmd");
  EXPECT_EQ(LocalScript("gradlew"), ".\\gradlew.bat");
}

TEST_F(WindowsPlatformTest, ReplacingAFileAnotherProgramHoldsGivesUpWithTheOldFileIntact) {
  const std::string target = Path("MivraSDK.json");
  ASSERT_TRUE(WriteFile(target, "old").ok());
  // Share mode 0 makes any other open of the file fail until this handle is closed.
  HANDLE held = CreateFileW(Wide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto replaced = ReplaceFile(target, "new");
  // Closed before the checks, because reading the target back would otherwise meet the same lock.
  CloseHandle(held);
  ASSERT_FALSE(replaced.ok());
  EXPECT_NE(replaced.error().Message().find("in use by another program"), std::string::npos)
      << replaced.error().Message();
  EXPECT_EQ(ReadFile(target).value(), "old");
  // The target must be the only entry, so a replacement that gives up also has to delete its
  // temporary file.
  auto entries = ReadDir(dir_);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u) << "temporary left behind: " << (*entries)[0].name;

  // Held only for a moment (as an indexer would), the replacement waits for it.
  held = CreateFileW(Wide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The thread owns the handle from here and closes it after 300 ms, while ReplaceFile is still
  // trying. The test must not close it as well.
  HANDLE timer = CreateThread(
      nullptr, 0,
      [](LPVOID h) -> DWORD {
        Sleep(300);
        CloseHandle(static_cast<HANDLE>(h));
        return 0;
      },
      held, 0, nullptr);
  replaced = ReplaceFile(target, "new");
  WaitForSingleObject(timer, INFINITE);
  CloseHandle(timer);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(ReadFile(target).value(), "new");
}

// Reading (and copying) waits, as replacing does, while another program
// holds the file for a moment; held for longer, the error says so.
TEST_F(WindowsPlatformTest, ReadingWaitsWhileAnotherProgramHoldsTheFile) {
  const std::string path = Path("mivra.yaml");
  ASSERT_TRUE(WriteFile(path, "profile").ok());
  struct Case {
    DWORD hold_ms;
    bool readable;
  };
  // The two holds bracket the patience of ReadFile: it must outlast 1000 ms and give up before
  // 3500 ms.
  for (const Case& c : std::vector<Case>{{1000, true}, {3500, false}}) {
    HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Hold {
      HANDLE file;
      // The thread reads this local through a pointer, so the wait further down must finish before
      // the loop body ends.
      DWORD ms;
    } hold{held, c.hold_ms};
    HANDLE timer = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          const auto* h = static_cast<Hold*>(p);
          Sleep(h->ms);
          CloseHandle(h->file);
          return 0;
        },
        &hold, 0, nullptr);
    auto text = ReadFile(path);
    // Starts only after ReadFile has returned. In the long case the time left on the hold depends
    // on how long that took, so this result is checked only in the short one.
    const Status copied = CopyFile(path, Path("copy.yaml"));
    WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
    if (c.readable) {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(*text, "profile");
      ASSERT_TRUE(copied.ok()) << copied.error().Message();
      EXPECT_EQ(ReadFile(Path("copy.yaml")).value(), "profile");
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().Message(), "open " + path + ": the file is in use by another program");
    }
  }
}

TEST_F(WindowsPlatformTest, NonAsciiPathsWorkEverywhere) {
  const std::string project = Path("游戏\\项目");
  ASSERT_TRUE(MakeDirs(project).ok());
  const std::string file = project + "/é.json";
  ASSERT_TRUE(ReplaceFile(file, "{\"name\":\"é\"}").ok());
  EXPECT_EQ(ReadFile(file).value(), "{\"name\":\"é\"}");
  auto copied = CopyFile(file, project + "\\copie é.json");
  ASSERT_TRUE(copied.ok()) << copied.error().Message();
  // The size is in bytes: {"name":"é"} has 12 characters, and é takes two bytes, giving 13.
  EXPECT_EQ(GetFileIdentity(project + "\\copie é.json").value().size, 13u);
  auto entries = ReadDir(Path("游戏"));
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "项目");
  EXPECT_EQ((*entries)[0].type, FileType::Directory);
  // The same folder through the wide API: the names are real UTF-16 names.
  EXPECT_NE(GetFileAttributesW(Wide(Path("游戏\\项目\\é.json")).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsPlatformTest, PathsLongerThanTheClassicLimitWork) {
  // Each step adds 29 characters, so every single name stays short and only the whole path passes
  // 260.
  std::string deep = dir_;
  while (deep.size() < 300) deep += "\\a-folder-name-of-some-length";
  ASSERT_TRUE(MakeDirs(deep).ok());
  const std::string file = deep + "\\build.gradle";
  ASSERT_GT(file.size(), 260u);
  ASSERT_TRUE(ReplaceFile(file, "one").ok());
  // The first call creates the file and this one replaces it, so both ways meet the long path.
  ASSERT_TRUE(ReplaceFile(file, "two").ok());
  EXPECT_EQ(ReadFile(file).value(), "two");
  ASSERT_TRUE(CopyFile(file, deep + "\\copy.gradle").ok());
  EXPECT_EQ(GetFileInfo(deep + "\\copy.gradle").value().type, FileType::Regular);
  auto entries = ReadDir(deep);
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  // Just build.gradle and copy.gradle: neither replacement left a temporary file.
  EXPECT_EQ(entries->size(), 2u);
  ASSERT_TRUE(RemoveAll(Path("a-folder-name-of-some-length")).ok());
  EXPECT_TRUE(GetFileInfo(deep).error().IsNotFound());
}

TEST_F(WindowsPlatformTest, CopyRefusesTheSourceItselfAndKeepsIt) {
  ASSERT_TRUE(WriteFile(Path("a.txt"), "content").ok());
  // The same file spelled with a forward slash, so comparing the path strings would not reveal it.
  auto copied = CopyFile(Path("a.txt"), dir_ + "/a.txt");
  ASSERT_FALSE(copied.ok());
  // The refusal comes at the opening of the destination, before any content could be cut off.
  EXPECT_EQ(CopyStageOf(copied.error()), CopyStage::OpenDestination);
  EXPECT_EQ(ReadFile(Path("a.txt")).value(), "content");
}

// The system's own copy (CopyFileExW) fills the file mivra opened: an
// existing longer file ends up with exactly the source's bytes, a read-only
// source gives a copy that can be written and replaced, and create-exclusive
// still refuses a file that is there.
TEST_F(WindowsPlatformTest, CopiesTakeTheSourcesBytesAndStayWritable) {
  std::string data(3 << 20, '\0');
  // The i / 4096 term and the modulus 251 make neighbouring 4096-byte blocks differ, so a
  // misplaced block shows: byte 0 is 0, byte 4096 is 248.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
  ASSERT_TRUE(WriteFile(Path("source.apk"), data).ok());
  ASSERT_TRUE(SetFileAttributesW(Wide(Path("source.apk")).c_str(), FILE_ATTRIBUTE_READONLY));
  // 5 MiB against the source's 3 MiB, so a copy that did not shorten the file would leave 2 MiB of
  // x at the end.
  ASSERT_TRUE(WriteFile(Path("existing.apk"), std::string(5 << 20, 'x')).ok());
  for (const char* name : {"new.apk", "existing.apk"}) {
    SCOPED_TRACE(name);
    const Status st = CopyFile(Path("source.apk"), Path(name));
    ASSERT_TRUE(st.ok()) << st.error().Message();
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(ReadFile(Path(name)).value() == data);
    EXPECT_EQ(GetFileAttributesW(Wide(Path(name)).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Also leaves "replaced" in existing.apk, which the refused copy below must not disturb.
    ASSERT_TRUE(ReplaceFile(Path(name), "replaced").ok());
  }
  CopyOptions exclusive;
  exclusive.existing = ExistingFile::Fail;
  const Status refused = CopyFile(Path("source.apk"), Path("existing.apk"), exclusive);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(CopyStageOf(refused.error()), CopyStage::OpenDestination);
  EXPECT_TRUE(refused.error().Is(std::errc::file_exists)) << refused.error().Message();
  EXPECT_EQ(ReadFile(Path("existing.apk")).value(), "replaced");
  exclusive.flush = FlushToStorage::Yes;
  ASSERT_TRUE(CopyFile(Path("source.apk"), Path("fresh.apk"), exclusive).ok());
  EXPECT_TRUE(ReadFile(Path("fresh.apk")).value() == data);
  // Windows does not delete a file marked read-only, so the mark is cleared before TearDown
  // removes the folder.
  SetFileAttributesW(Wide(Path("source.apk")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatformTest, HomeIsTheUserProfileFolder) {
  {
    // The inner block restores the variable before the next ScopedVariable saves its old value.
    ScopedVariable profile("USERPROFILE", "C:\\Users\\Zoé");
    EXPECT_EQ(HomeDir().value(), "C:\\Users\\Zoé");
  }
  ScopedVariable unset("USERPROFILE", std::nullopt);
  auto home = HomeDir();
  ASSERT_TRUE(home.ok()) << home.error().Message();  // the shell's known folder
  EXPECT_FALSE(home->empty());
}

TEST_F(WindowsPlatformTest, EnvironmentValuesAreUtf8) {
  ScopedVariable value("MIVRA_TEST_VALUE", "项目 é");
  EXPECT_EQ(GetEnv("MIVRA_TEST_VALUE"), "项目 é");
  EXPECT_EQ(GetEnv("mivra_test_value"), "项目 é");
  // A missing variable is nullopt, distinct from one set to an empty string.
  EXPECT_EQ(GetEnv("MIVRA_TEST_MISSING"), std::nullopt);
}

}  // namespace
}  // namespace mivra::core::platform
