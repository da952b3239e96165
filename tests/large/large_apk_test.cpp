// APKs of gigabytes, end to end: a real APK of 2.5 GiB signed by apksigner
// (v2 and v3) stamped and read back with the memory of every process of the
// run measured, and the 4 GiB limit of the ZIP format at its edge. The
// files are sparse, so they cost little disk, and mivra's copies keep them so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "support/apk_fixtures.hpp"
#include "support/loop_mount.hpp"  // AllocatedBytes
#include "support/test_support.hpp"

extern char** environ;

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMaxZip32 = 0xffffffffULL;  // the largest file the ZIP format allows
constexpr uint64_t kMemoryLimitKiB = 100 * 1024;

class LargeApkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* d : {"out", "tmp", "home", "bin"}) fs::create_directories(Path(d));
    // The real java, behind a script that notes each start.
    WriteCountingJava(Path("bin"), Path("java-starts"));
  }

  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"TMPDIR", Path("tmp")},
            {"HOME", Path("home")},
            {"PATH", Path("bin") + ":/usr/bin:/bin"},
            {"LC_ALL", "C.UTF-8"}};
  }

  RunResult Mivra(const std::vector<std::string>& args) const {
    return RunMivra(args, RunOptions{.cwd = dir_, .env = Env(), .clean_env = true});
  }

  // Runs mivra and gives back the largest resident size any process of the
  // run reached (mivra's own or java's), in KiB. Output is not kept.
  int64_t PeakKiB(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> argv{MivraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const auto& [name, value] : Env()) env.push_back(name + "=" + *value);
    std::vector<char*> argv_p, env_p;
    for (auto& a : argv) argv_p.push_back(a.data());
    for (auto& e : env) env_p.push_back(e.data());
    argv_p.push_back(nullptr);
    env_p.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int wstatus = 0;
    rusage usage{};
    if (wait4(pid, &wstatus, 0, &usage) != pid) return -1;
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The largest of the process and the descendants it waited for.
    return usage.ru_maxrss;
  }

  size_t JavaStarts() const { return CountedStarts(Path("java-starts")); }
};

TEST_F(LargeApkTest, ASignedApkOfTwoAndAHalfGibibytes) {
  std::string reason;
  const TestApk* apk = GetLargeSignedApk(5 * kGiB / 2, /*sparse=*/true, &reason);
  if (apk == nullptr) GTEST_FAIL() << reason;
  const uint64_t size = fs::file_size(apk->path);
  ASSERT_GE(size, 5 * kGiB / 2 - (1 << 20));

  int status = -1;
  int64_t peak = PeakKiB({"android", "gen-variant", "--variant", "alpha", "--subvariant", "beta",
                          "--apk", apk->path, "--output", "out"},
                         &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, static_cast<int64_t>(kMemoryLimitKiB)) << "KiB at the peak";
  RecordProperty("peak_kib_one_variant", static_cast<int>(peak));
  const std::string stamped = Path("out/alpha-beta_app.apk");
  EXPECT_EQ(ApksignerVerify(*apk, stamped), apk->schemes);
  // The copy kept the source's holes.
  EXPECT_LT(AllocatedBytes(stamped), uint64_t{64} << 20);
  RunResult r = Mivra({"android", "get-variant", "--apk", stamped});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "variant=alpha\nsubvariant=beta\n");

  // Several at once, stamped side by side: the same.
  Write("variants.txt", "gamma\ndelta\tsummer\nepsilon\n");
  peak = PeakKiB({"android", "gen-variant", "--variants-file", "variants.txt", "--apk", apk->path,
                  "--output", "out"},
                 &status);
  ASSERT_EQ(status, 0);
  EXPECT_LT(peak, static_cast<int64_t>(kMemoryLimitKiB)) << "KiB at the peak";
  RecordProperty("peak_kib_three_variants", static_cast<int>(peak));
  r = Mivra({"android", "get-variant", "--apk", "out/delta-summer_app.apk", "--json"});
  EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false)["channel"],
            "variant=delta&subvariant=summer")
      << r.out;
  r = Mivra({"android", "get-variant", "--apk", "out/epsilon_app.apk"});
  EXPECT_EQ(r.out, "variant=epsilon\n");
  EXPECT_EQ(ListDir(Path("tmp")), std::vector<std::string>{});
}

// A copy of a real signed APK with a hole of `hole` bytes before its
// signing block (or, signed with v1 only, its central directory): to the
// channel tool, which reads only the tail, an APK of any size, written in an
// instant.
std::string WithHoleBeforeTheTail(const std::string& bytes, uint64_t hole,
                                  const std::string& path) {
  const auto tail = ParseApkTail(bytes);
  if (!tail) throw std::runtime_error("not a ZIP");
  const uint64_t split = tail->has_block ? tail->block_offset : tail->cd_offset;
  std::string rest = bytes.substr(split);
  // The end record's offset of the central directory moves by the hole.
  const size_t field = tail->eocd_offset - split + 16;
  const uint64_t cd = tail->cd_offset + hole;
  for (int i = 0; i < 4; ++i) rest[field + i] = static_cast<char>((cd >> (8 * i)) & 0xff);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const bool ok = pwrite(fd, bytes.data(), split, 0) == static_cast<ssize_t>(split) &&
                  pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(split + hole)) ==
                      static_cast<ssize_t>(rest.size());
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
  return path;
}

TEST_F(LargeApkTest, TheFourGibibyteEdgeOfTheZipFormat) {
  std::string reason;
  const SignedApks* apks = GetSignedApks(&reason);
  if (apks == nullptr) GTEST_FAIL() << reason;
  // A channel long enough to grow the signing block by a page (v2) or the
  // ZIP comment (v1), where it goes; the outputs are named by a template.
  const std::string variant = "edge" + std::string(5000, 'e');
  Write("variants.txt", variant + "\n");
  const std::vector<std::string> named = {"--output", "out", "--name-template",
                                          "{basename}-stamped.apk"};
  auto gen = [&](const std::vector<std::string>& how, const std::string& apk) {
    std::vector<std::string> args{"android", "gen-variant"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"--apk", apk});
    args.insert(args.end(), named.begin(), named.end());
    return Mivra(args);
  };
  const std::vector<std::string> single = {"--variant", variant};
  const std::vector<std::string> batch = {"--variants-file", "variants.txt"};
  for (const TestApk* apk : {&apks->v2, &apks->v1}) {
    SCOPED_TRACE(apk->path);
    const std::string small = ReadFileOrEmpty(apk->path);
    // How much a stamp with this channel adds to this APK.
    WriteFileOrDie(Path("small.apk"), small);
    RunResult r = gen(single, "small.apk");
    ASSERT_EQ(r.status, 0) << r.err;
    const uint64_t growth = fs::file_size(Path("out/small-stamped.apk")) - small.size();
    ASSERT_GT(growth, 0u);
    fs::remove(Path("out/small-stamped.apk"));
    const uint64_t fits = kMaxZip32 - small.size() - growth;  // stamped: 4 GiB - 1 byte

    // At the edge: stamped, and read back.
    WithHoleBeforeTheTail(small, fits, Path("edge.apk"));
    r = gen(batch, "edge.apk");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(Path("out/edge-stamped.apk")), kMaxZip32);
    r = Mivra({"android", "get-variant", "--apk", "out/edge-stamped.apk"});
    EXPECT_EQ(r.out, "variant=" + variant + "\n");
    fs::remove(Path("out/edge-stamped.apk"));

    // One byte more and the stamped APK would need ZIP64: refused by the
    // tool before it writes anything, and a batch leaves nothing under the
    // name.
    WithHoleBeforeTheTail(small, fits + 1, Path("over.apk"));
    r = gen(batch, "over.apk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: variants.txt:1: failed to stamp out/over-stamped.apk: over.apk: the APK "
              "would reach 4 GiB, which needs ZIP64 and is not supported\n");
    EXPECT_EQ(ListDir(Path("out")), std::vector<std::string>{});
    // The single form keeps the unstamped copy, as it does for any failed stamp.
    r = gen(single, "over.apk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: exit status 1\n");
    EXPECT_EQ(fs::file_size(Path("out/over-stamped.apk")), fs::file_size(Path("over.apk")));
    fs::remove(Path("out/over-stamped.apk"));
  }

  // Past 4 GiB: one clear error before anything is copied or java started.
  const size_t starts = JavaStarts();
  {
    const int fd = open(Path("huge.apk").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxZip32 + 1)), 0);
    close(fd);
  }
  const std::string past =
      "Error: the APK huge.apk is 4 GiB or larger (4294967296 bytes): it would need ZIP64, which "
      "APK signing does not support\n";
  for (const auto& how : {single, batch}) {
    const RunResult r = gen(how, "huge.apk");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, past);
  }
  EXPECT_EQ(JavaStarts(), starts);
  EXPECT_EQ(ListDir(Path("out")), std::vector<std::string>{});
  EXPECT_EQ(ListDir(Path("tmp")), std::vector<std::string>{});
}

}  // namespace
}  // namespace mivra::test
