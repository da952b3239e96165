/*
 * Runs "mivra configure" as a real process and checks what it leaves in the profile file, what it
 * prints and how it exits. The key arrives by option, environment variable or standard input, and
 * the tests read it back from the file. Refused input is checked by comparing the file before and
 * after. The last tests start several processes, or hold the lock file themselves, to show that
 * concurrent runs wait for each other and lose no profile.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/config/config.hpp"
#include "core/config/settings.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// Fixture whose Run and RunWithInput share the environment built by Options, while StoredKey reads
// the result back. Repeated runs within a test work on the same profile file, so a later run sees
// what the earlier ones stored.
class Configure : public TempDirTest {
 protected:
  // MIVRA_PROFILE is deliberately set to a name that must not turn up: configure takes the profile
  // name from -p or the game id. The build key variable keeps "absent" (nullopt) apart from
  // "present but empty", which one test compares.
  RunOptions Options(std::optional<std::string> build_key_variable = std::nullopt) const {
    RunOptions options;
    options.cwd = dir_;
    options.env["HOME"] = dir_;
    options.env["MIVRA_CONFIG_FILE"] = std::nullopt;
    options.env["MIVRA_PROFILE"] = "ignored-by-configure";
    options.env["MIVRA_BUILD_KEY"] = std::move(build_key_variable);
    return options;
  }
  RunResult Run(const std::vector<std::string>& args,
                std::optional<std::string> build_key_variable = std::nullopt) {
    return RunMivra(args, Options(std::move(build_key_variable)));
  }
  // Runs mivra through real bash with `input` on its standard input.
  RunResult RunWithInput(const std::string& input, const std::vector<std::string>& args) {
    // After "bash -c script" the next arguments become $0, $1 and so on: the binary is $0, the
    // input $1, and "${@:2}" passes on the remaining arguments unsplit. printf '%s' adds no line
    // end, so the input arrives byte for byte. The pipeline's status is that of its last command,
    // mivra.
    std::vector<std::string> argv{"bash", "-c", "printf '%s' \"$1\" | \"$0\" \"${@:2}\"",
                                  MivraBinary(), input};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, Options());
  }
  // Returns the rest of the line after the first "build-key: " (11 characters), so it is
  // meaningful only while the wanted profile comes first. With the label at 28 and the line end at
  // 46, the length is 46 - 28 - 11 = 7, as for "env-key". Quotes written by YAML would be part of
  // the result.
  std::string StoredKey() const {
    const std::string text = Read(".mivra/mivra.yaml");
    const size_t at = text.find("build-key: ");
    return at == std::string::npos ? "<none>" : text.substr(at + 11, text.find('\n', at) - at - 11);
  }
};

// Without -p the game id doubles as the profile name. As a key and as a value, 1001 must be quoted
// in the file, or YAML would read it as a number.
TEST_F(Configure, StoresTheProfileUnderTheGameIdAndNeverPrintsTheKey) {
  const RunResult r = Run({"configure", "--game-id", "1001", "--build-key", "s3cr3t-key"});
  EXPECT_EQ(r.status, 0);
  const std::string file = Path(".mivra/mivra.yaml");
  EXPECT_EQ(r.out, "Finished to create config file, profile=1001, location=" + file + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n");
  // The file holds a build key, so only its owner may read or write it.
  EXPECT_EQ(FileMode(file), 0600);

  // A second profile is added after the first, which must stay unchanged. An explicitly empty
  // --endpoint is stored as "" and not replaced by the default, so "given but empty" differs from
  // "not given".
  const RunResult named =
      Run({"-p", "dev", "configure", "--game-id=7", "--build-key", "s3cr3t-key", "--endpoint", ""});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n"
            "dev:\n  game-id: \"7\"\n  build-key: s3cr3t-key\n  endpoint: \"\"\n");
}

// The opening brace is not closed, so the file can't be parsed. Configure must stop there: writing
// a fresh file would destroy profiles that the user could still repair by hand.
TEST_F(Configure, MalformedProfileFileIsLeftAlone) {
  Write(".mivra/mivra.yaml", "dev: {broken\n");
  const RunResult r = Run({"configure", "--game-id", "g", "--build-key", "s3cr3t-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: yaml: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
  // Exactly one line end means the message is a single line with no usage text after it, unlike
  // the errors for wrong options.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(Read(".mivra/mivra.yaml"), "dev: {broken\n");
}

TEST_F(Configure, BuildKeyFromTheEnvironmentOrStandardInput) {
  // Reused below with the variable set, absent and empty, so the variable is the only thing that
  // differs between those runs.
  const std::vector<std::string> without_key = {"configure", "--game-id", "1001"};
  // From MIVRA_BUILD_KEY when --build-key is absent; the option wins over it.
  RunResult r = Run(without_key, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "env-key");
  r = Run({"configure", "--game-id", "1001", "--build-key", "option-key"}, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "option-key");

  // From standard input with "--build-key -": one line, its line end removed.
  struct Case {
    // What is piped in, and what must be stored. Only the line end is stripped: inner spaces stay,
    // a CR goes together with its LF, a missing line end is accepted, and text after the first
    // line is ignored.
    std::string input, key;
  };
  for (const Case& c : std::vector<Case>{{"stdin-key\n", "stdin-key"},
                                         {"crlf-key\r\n", "crlf-key"},
                                         {"no-line-end", "no-line-end"},
                                         {"first\nsecond\n", "first"},
                                         {"with spaces inside\n", "with spaces inside"}}) {
    r = RunWithInput(c.input, {"configure", "--game-id", "1001", "--build-key", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(c.key), std::string::npos);
    EXPECT_EQ(StoredKey(), c.key);
  }
  // Snapshot taken after the last accepted key. The refused runs below must leave the file
  // identical to it.
  const std::string stored = Read(".mivra/mivra.yaml");

  // An empty line or no input is refused, and nothing is written.
  for (const std::string input : {"", "\n", "\r\n"}) {
    // "\r\n" belongs to this group because removing its line end leaves nothing, just as for "\n"
    // and for no input at all.
    r = RunWithInput(input, {"configure", "--game-id", "1001", "--build-key", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no build key on standard input\n");
    EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
  }

  // Neither the option nor a (non-empty) variable: the required-flag error.
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // An empty variable counts as absent and does not store an empty key. This is an ordinary
    // missing-option error, so the usage text follows, unlike the error for empty standard input.
    r = Run(without_key, variable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: required flag(s) \"build-key\" not set\nUsage:", 0), 0u) << r.err;
  }
  // With the variable set, only game-id is reported missing, so the variable satisfies the
  // requirement for --build-key before the check is made.
  r = Run({"configure"}, "env-key");
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"game-id\" not set\n", 0), 0u) << r.err;
  EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
}

// The limit is on the key itself: a CR before the LF does not count.
TEST_F(Configure, BuildKeyOfTheLongestLengthWithEitherLineEnd) {
  // 64 * 1024 = 65536, the number in the error message below. A key of exactly this length is
  // accepted, with either line end.
  constexpr size_t kLimit = 64 * 1024;
  const std::string longest(kLimit, 'k');
  for (const std::string line_end : {"\n", "\r\n"}) {
    const RunResult r =
        RunWithInput(longest + line_end, {"configure", "--game-id", "1001", "--build-key", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StoredKey(), longest);
  }
  const std::string stored = Read(".mivra/mivra.yaml");
  // Both inputs leave 65537 bytes, one too many. In the second, a single CR is removed with the LF
  // and the other one counts as part of the key.
  for (const std::string& input : {longest + "k\r\n", longest + "\r\r\n"}) {
    const RunResult r = RunWithInput(input, {"configure", "--game-id", "1001", "--build-key", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the build key on standard input is longer than 65536 bytes\n");
    EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
  }
}

// The key is stored and later sent as UTF-8: bytes in another encoding are
// refused, and nothing is written.
TEST_F(Configure, BuildKeyThatIsNotUtf8IsRefused) {
  // Stores a valid key first, so there is existing content that the refused runs could damage.
  ASSERT_EQ(Run({"configure", "--game-id", "1001", "--build-key", "first"}).status, 0);
  const std::string stored = Read(".mivra/mivra.yaml");
  // Four ways to break UTF-8: a byte that can't start a character, a lead byte followed by a plain
  // "(", an encoded surrogate, and a lead byte cut off by the end of input. The last has no line
  // end, so the check must cover that path as well.
  for (const std::string& input : {std::string("k\xfcy\n"), std::string("\xc3\x28\n"),
                                   std::string("\xed\xa0\x80\n"), std::string("\xc3")}) {
    const RunResult r = RunWithInput(input, {"configure", "--game-id", "1001", "--build-key", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the build key on standard input is not UTF-8 text\n");
    EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
  }
  // Valid characters of two and three bytes pass and come back unchanged, so the check rejects
  // malformed bytes and not everything outside ASCII.
  const RunResult r = RunWithInput("cl\xc3\xa9-\xe5\xaf\x86\n",
                                   {"configure", "--game-id", "1001", "--build-key", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "cl\xc3\xa9-\xe5\xaf\x86");
}

// The test's own hold on the profile lock, as a second mivra would take it.
class HeldLock {
 public:
  // Creates the lock file if it is absent, but its folder must exist already. O_CLOEXEC matters:
  // an flock lock belongs to the open file, so a child that inherited the descriptor could keep
  // the lock after this object is gone.
  explicit HeldLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {}
  // Closing the descriptor releases the lock, so its lifetime is that of the object.
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  // LOCK_NB makes this return false at once if another process holds the lock, so a test fails
  // instead of hanging.
  bool Take() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// Each run reads the file, adds its own profile and writes the whole back. Without a lock around
// all three steps, two runs could start from the same content and the later write would drop the
// other's profile.
TEST_F(Configure, ParallelRunsEachKeepTheirProfile) {
  constexpr int kRuns = 24;
  const std::string file = Path(".mivra/mivra.yaml");
  std::map<std::string, core::config::MivraOption> expected;
  // Several rounds, each from a different start: no folder, then a file that
  // grows with every round.
  for (int round = 0; round < 3; ++round) {
    // All 24 runs are started before the first is waited for, so they compete for the file.
    std::vector<std::unique_ptr<Child>> runs;
    for (int i = 0; i < kRuns; ++i) {
      // Names combine round and run, "r0p0" to "r2p23", so no run replaces another's profile and
      // the file must hold 24, 48 and then 72 of them.
      const std::string name = "r" + std::to_string(round) + "p" + std::to_string(i);
      const core::config::MivraOption option{std::to_string(1000 + i), "key-" + name,
                                             "https://" + name + ".example"};
      expected[name] = option;
      ChildOptions child;
      child.argv = {MivraBinary(), "--profile",    name,          "configure",
                    "--game-id",   option.GameId,  "--build-key", option.BuildKey,
                    "--endpoint",  option.Endpoint};
      child.cwd = dir_;
      child.env = {{"HOME", dir_}, {"MIVRA_CONFIG_FILE", std::nullopt}};
      runs.push_back(std::make_unique<Child>(child));
      ASSERT_TRUE(runs.back()->started()) << runs.back()->Err();
    }
    for (auto& run : runs) {
      EXPECT_EQ(run->Wait(), 0) << run->Err();
      EXPECT_EQ(run->Err(), "");
    }
    // Reads the file with the program's own decoder, so the comparison doesn't depend on the order
    // in which the runs finished or on YAML quoting.
    auto stored = core::config::DecodeProfiles(ReadFileOrEmpty(file));
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    std::map<std::string, core::config::MivraOption> found;
    for (const auto& [name, option] : *stored) found[name] = option;
    // Equal sizes, together with the lookup of each expected name below, prove that the two sets
    // match: nothing lost, nothing extra.
    ASSERT_EQ(found.size(), expected.size()) << "round " << round;
    for (const auto& [name, option] : expected) {
      // Must stop the test before found[name] is used, since operator[] would insert an empty
      // entry for a missing profile.
      ASSERT_TRUE(found.count(name)) << name << " lost in round " << round;
      EXPECT_EQ(found[name].GameId, option.GameId);
      EXPECT_EQ(found[name].BuildKey, option.BuildKey);
      EXPECT_EQ(found[name].Endpoint, option.Endpoint);
    }
  }
  EXPECT_EQ(FileMode(file), 0600);
  // Beside the profile file only its lock file, kept for later runs: no
  // temporary file of any run is left.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Path(".mivra"))) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"mivra.yaml", "mivra.yaml.lock"}));
  // The lock file serves only to be locked; no run may write content into it.
  EXPECT_EQ(ReadFileOrEmpty(file + ".lock"), "");
}

TEST_F(Configure, WaitsForTheLockOnlySoLongThenNamesTheLockFile) {
  // The short waiting time below works only in a build that reads the test variables, so other
  // builds skip the test.
  if (!core::config::settings::TestOverrides) {
    GTEST_SKIP() << "this build ignores MIVRA_TEST_* (configure with MIVRA_TEST_OVERRIDES=ON)";
  }
  // Also creates the .mivra folder, without which the lock file could not be opened below.
  ASSERT_EQ(Run({"-p", "kept", "configure", "--game-id", "1", "--build-key", "k1"}).status, 0);
  const std::string before = Read(".mivra/mivra.yaml");
  const std::string lock_file = Path(".mivra/mivra.yaml.lock");

  HeldLock held(lock_file);
  ASSERT_TRUE(held.Take());
  RunOptions options = Options();
  // Shortens the wait so that the test takes a fraction of a second. The same 300 must appear in
  // the error message, which shows that the value was really used.
  options.env["MIVRA_TEST_LOCK_WAIT_MS"] = "300";
  const RunResult r = RunMivra(
      {"-p", "blocked", "configure", "--game-id", "2", "--build-key", "s3cr3t-key"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: timed out after 300 ms waiting for the lock file " + lock_file +
                       ": another process still holds it\n");
  // A run that fails to get the lock must give up without writing, even though its own options
  // were valid.
  EXPECT_EQ(Read(".mivra/mivra.yaml"), before);
}

TEST_F(Configure, ARunWaitingForTheLockGoesOnOnceItIsReleased) {
  ASSERT_EQ(Run({"-p", "first", "configure", "--game-id", "1", "--build-key", "k1"}).status, 0);
  // Held through a pointer so that reset() can release the lock in the middle of the test.
  auto held = std::make_unique<HeldLock>(Path(".mivra/mivra.yaml.lock"));
  ASSERT_TRUE(held->Take());

  // Started as a Child and not through Run, because the test has to act while the process is still
  // waiting.
  ChildOptions child;
  child.argv = {MivraBinary(), "-p", "second", "configure", "--game-id", "2", "--build-key", "k2"};
  child.cwd = dir_;
  child.env = {{"HOME", dir_}, {"MIVRA_CONFIG_FILE", std::nullopt}};
  Child waiting(child);
  ASSERT_TRUE(waiting.started()) << waiting.Err();
  // While the lock is held the run writes nothing; it has not ended either
  // (its bound is 10 s).
  EXPECT_FALSE(WaitUntil([&] { return !waiting.Running(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(Read(".mivra/mivra.yaml").find("second"), std::string::npos);
  // Frees the lock; the waiting run must now finish by itself with status 0, adding its profile
  // beside the one already stored.
  held.reset();
  EXPECT_EQ(waiting.Wait(), 0) << waiting.Err();
  const std::string text = Read(".mivra/mivra.yaml");
  EXPECT_NE(text.find("first:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("second:\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace mivra::test
