// `mivra android gen-variant --variants-file` and `get-variant --json` end to
// end: the built binary, the real Java runtime, APKs signed by apksigner, and
// a file system that clones files (XFS in a loop-mounted image).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/apk_fixtures.hpp"
#include "support/loop_mount.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// GTEST_FAIL returns from the function it stands in, so this must be expanded in the test body
// itself; inside a helper it would only leave the helper. The do/while makes it one statement, and
// the trailing underscore keeps the local apart from a test's own `reason`.
#define REQUIRE_APKS()                                               \
  do {                                                               \
    std::string reason_;                                             \
    if (GetSignedApks(&reason_) == nullptr) GTEST_FAIL() << reason_; \
  } while (0)

// Each test puts an APK and a list of variants into "work", runs the built binary through Mivra
// and then compares three things: the exact text and exit status, the listing of the output
// folder, and the channel read back through Json. The folders are set up so that a stray temporary
// file or an extra start of Java shows up as a failure.
class VariantBatchTest : public TempDirTest {
 protected:
  // The base runs first, because the folders below are made under the directory it provides.
  void SetUp() override {
    TempDirTest::SetUp();
    // "work/out" creates "work" on the way. "bin" has to exist before the counting script is
    // written into it.
    for (const char* d : {"work/out", "tmp", "home", "bin"}) fs::create_directories(Path(d));
    // The real java, behind a script that notes each start.
    WriteCountingJava(Path("bin"), Path("java-starts"));
  }

  // Throws instead of returning null, so that callers can use the reference directly. GoogleTest
  // reports the exception as a failure; tests that begin with REQUIRE_APKS have already stopped
  // with the reason by then.
  const SignedApks& Apks() const {
    std::string reason;
    const SignedApks* apks = GetSignedApks(&reason);
    if (apks == nullptr) throw std::runtime_error(reason);
    return *apks;
  }

  // Runs mivra in "work" (or `cwd`) with a private temporary folder and home
  // and the plain C locale.
  RunResult Mivra(const std::vector<std::string>& args, const std::string& cwd = "") const {
    // "bin" comes first in PATH, so a lookup of java finds the counting script before one in
    // /usr/bin.
    std::map<std::string, std::optional<std::string>> env{{"TMPDIR", Path("tmp")},
                                                          {"HOME", Path("home")},
                                                          {"PATH", Path("bin") + ":/usr/bin:/bin"},
                                                          {"LANG", std::nullopt},
                                                          {"LC_ALL", std::nullopt}};
    // An empty `cwd` stands for "work", which is why tests can pass relative paths such as "out"
    // and see them come back unchanged in the messages.
    return RunMivra(
        args, RunOptions{.cwd = cwd.empty() ? Path("work") : cwd, .env = env, .clean_env = true});
  }

  // get-variant --json of an APK, parsed.
  nlohmann::json Json(const std::string& apk, const std::string& cwd = "") const {
    // The path goes in as given and is expected back under "apk", so callers compare with the same
    // relative path they passed.
    const RunResult r = Mivra({"android", "get-variant", "--apk", apk, "--json"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Output that is not JSON becomes a recorded failure plus a JSON null. Indexing that null with
    // ["channel"] gives null again, so the caller's comparison fails too instead of throwing.
    try {
      return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << ": " << r.out;
      return nullptr;
    }
  }

  // Reads the same log that SetUp hands to the counting script, so the number covers the whole
  // test so far.
  size_t JavaStarts() const { return CountedStarts(Path("java-starts")); }

  // Everything in the output folder but the APKs named.
  void ExpectOutputs(const std::vector<std::string>& names) const {
    // Sorted here so that tests may list names in the order of the variants file: "summer sale..."
    // before "gamma_app.apk" is fine, although gamma sorts first. The comparison relies on ListDir
    // returning names in that same byte order.
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    // Equality of the full listing catches a missing output as well as an extra one, such as a
    // staged copy that was left behind.
    EXPECT_EQ(ListDir(Path("work/out")), want);
    EXPECT_EQ(ListDir(Path("tmp")), std::vector<std::string>{});
  }
};

// The list mixes what a spreadsheet or an editor on Windows may produce: CRLF line ends, a
// comment, a blank line, padding around a field, and names with spaces, commas and non-ASCII
// letters.
TEST_F(VariantBatchTest, EveryLineGetsItsStampedApkWithOneStartOfJava) {
  REQUIRE_APKS();
  WriteFileOrDie(Path("work/app.apk"), ReadFileOrEmpty(Apks().v123.path));
  // Six lines give four variants. The padding in "  beta \tspring" is dropped, giving beta and
  // spring, while the space inside "summer sale,ä" belongs to the name and stays.
  Write("work/variants.txt",
        "# spring campaign\r\nalpha\r\n\r\n  beta \tspring\r\nsummer sale,ä\t日本\r\ngamma\r\n");
  const RunResult r = Mivra({"android", "gen-variant", "--variants-file", "variants.txt", "--apk",
                             "app.apk", "--output", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The lines come in the order of the list. Variant and sub-variant are joined by "-", and "_"
  // comes before the source's file name.
  EXPECT_EQ(r.out,
            "finished to gen new apk, filepath=out/alpha_app.apk\n"
            "finished to gen new apk, filepath=out/beta-spring_app.apk\n"
            "finished to gen new apk, filepath=out/summer sale,ä-日本_app.apk\n"
            "finished to gen new apk, filepath=out/gamma_app.apk\n");
  // Four APKs, one start. This is read before the get-variant calls below, whose own starts of
  // java could add to the count.
  EXPECT_EQ(JavaStarts(), 1u);
  ExpectOutputs(
      {"alpha_app.apk", "beta-spring_app.apk", "summer sale,ä-日本_app.apk", "gamma_app.apk"});

  // A nullptr here becomes a JSON null, so a line without a sub-variant must still yield the
  // "subvariant" key, with null as its value.
  const struct {
    std::string name;
    nlohmann::json channel, variant, sub_variant;
  } stamped[] = {
      {"alpha_app.apk", "variant=alpha", "alpha", nullptr},
      {"beta-spring_app.apk", "variant=beta&subvariant=spring", "beta", "spring"},
      {"summer sale,ä-日本_app.apk", "variant=summer sale,ä&subvariant=日本", "summer sale,ä",
       "日本"},
      {"gamma_app.apk", "variant=gamma", "gamma", nullptr},
  };
  for (const auto& s : stamped) {
    SCOPED_TRACE(s.name);
    const nlohmann::json j = Json("out/" + s.name);
    // The whole object is compared, so an unexpected additional key fails as well.
    EXPECT_EQ(j, (nlohmann::json{{"apk", "out/" + s.name},
                                 {"channel", s.channel},
                                 {"variant", s.variant},
                                 {"subvariant", s.sub_variant}}));
  }
  // Each pair is a source APK and an output stamped from it; the results are read back in the
  // order of the pairs. One output has a sub-variant and the other does not.
  const auto verified = ApksignerVerifyAll({{&Apks().v123, Path("work/out/beta-spring_app.apk")},
                                            {&Apks().v123, Path("work/out/gamma_app.apk")}});
  // The same schemes must verify as for the source, so stamping has not cost the APK a signature.
  EXPECT_EQ(verified[0], Apks().v123.schemes);
  EXPECT_EQ(verified[1], Apks().v123.schemes);
  // The key order of get-variant --json is fixed.
  const RunResult json = Mivra({"android", "get-variant", "--apk", "out/alpha_app.apk", "--json"});
  // Compared as raw text because nlohmann::json sorts the keys of an object, so a parsed value can
  // no longer show the order they were printed in.
  EXPECT_EQ(json.out,
            "{\n  \"apk\": \"out/alpha_app.apk\",\n  \"channel\": \"variant=alpha\",\n  "
            "\"variant\": \"alpha\",\n  \"subvariant\": null\n}\n");
}

TEST_F(VariantBatchTest, NamesFromATemplate) {
  REQUIRE_APKS();
  // The dot inside "game-1.2" shows that {basename} drops just the final ".apk" and not everything
  // from the first dot on.
  WriteFileOrDie(Path("work/game-1.2.apk"), ReadFileOrEmpty(Apks().v2.path));
  Write("work/variants.txt", "alpha\nbeta\tspring\n");
  RunResult r =
      Mivra({"android", "gen-variant", "--variants-file", "variants.txt", "--apk", "game-1.2.apk",
             "--output", "out", "--name-template", "{basename}-{variant}{subvariant}.apk"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A missing sub-variant expands to nothing, so the first line gives "game-1.2-" + "alpha" + "" +
  // ".apk". For the second, beta and spring run together because the template has no separator
  // between them.
  EXPECT_EQ(r.out,
            "finished to gen new apk, filepath=out/game-1.2-alpha.apk\n"
            "finished to gen new apk, filepath=out/game-1.2-betaspring.apk\n");
  EXPECT_EQ(Json("out/game-1.2-betaspring.apk")["channel"], "variant=beta&subvariant=spring");
  // The single form takes a template too.
  r = Mivra({"android", "gen-variant", "--variant", "gamma", "--apk", "game-1.2.apk", "--output",
             "out", "--name-template", "{variant}/{base}"});
  // "{variant}/{base}" expands to "gamma/game-1.2.apk". The slash would lead into a subfolder, so
  // the name is refused after expansion.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: invalid output name \"gamma/game-1.2.apk\": it must be a single file name in "
            "the output folder\n");
  // {base} includes the extension, so this template needs no ".apk" of its own.
  r = Mivra({"android", "gen-variant", "--variant", "gamma", "--apk", "game-1.2.apk", "--output",
             "out", "--name-template", "{variant}.{base}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "finished to gen new apk, filepath=out/gamma.game-1.2.apk\n");
  EXPECT_EQ(Json("out/gamma.game-1.2.apk")["variant"], "gamma");
  // The refused name has left neither a file nor a "gamma" folder.
  ExpectOutputs({"game-1.2-alpha.apk", "game-1.2-betaspring.apk", "gamma.game-1.2.apk"});
}

TEST_F(VariantBatchTest, ABadVariantsFileIsOneErrorAndNothingIsWritten) {
  REQUIRE_APKS();
  WriteFileOrDie(Path("work/app.apk"), ReadFileOrEmpty(Apks().v2.path));
  // Stands in for the result of an earlier run, to show that a refused list does not touch what is
  // already in the folder.
  WriteFileOrDie(Path("work/out/kept.apk"), "an earlier output");
  const std::string invalid =
      ": it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters\n";
  const struct {
    std::string variants;
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
      {"",
       {"--variants-file", "missing.txt"},
       "Error: failed to read variants file missing.txt: open missing.txt: no such file or "
       "directory\n"},
      {"alpha\nbeta\n\xe9t\xe9\n", {}, "Error: variants.txt:3: not valid UTF-8\n"},
      {"alpha\n  \t spring\n", {}, "Error: variants.txt:2: empty variant\n"},
      {"alpha\tspring\tsale\n",
       {},
       "Error: variants.txt:1: more than two fields (a line is a variant, or a variant, a tab and "
       "a sub-variant)\n"},
      {"alpha\nbeta\nalpha\n",
       {},
       "Error: variants.txt:3: the output name \"alpha_app.apk\" is also that of line 1\n"},
      {"alpha\nALPHA\n",
       {"--name-template", "{variant}.apk"},
       "Error: variants.txt:2: the output name \"ALPHA.apk\" is also that of line 1\n"},
      {"a&b\n", {}, "Error: variants.txt:1: invalid variant \"a&b\"" + invalid},
      {"# nothing\n", {}, "Error: variants.txt: no variants in the file\n"},
      {"alpha\n",
       {"--name-template", "{channel}.apk"},
       "Error: invalid --name-template \"{channel}.apk\": unknown placeholder {channel} (known: "
       "{variant}, {subvariant}, {base}, {basename})\n"},
      {"alpha\n",
       {"--variant", "beta"},
       "Error: --variants-file cannot be used with --variant or --subvariant\n"},
      {"alpha\n",
       {"--apk", "missing.apk"},
       "Error: not exist apk file missing.apk: stat missing.apk: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Rewritten for each case, so no case sees the list of the one before. The case that names
    // missing.txt does not read it.
    Write("work/variants.txt", c.variants);
    std::vector<std::string> args{"android", "gen-variant", "--variants-file", "variants.txt",
                                  "--apk",   "app.apk",     "--output",        "out"};
    // Appended last on purpose: where a flag occurs twice, the later value counts. That is how
    // "--apk missing.apk" replaces "app.apk" without a separate argument list.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // For a list whose first line is good, this also shows that "alpha" was not written before the
    // later line was found to be bad.
    ExpectOutputs({"kept.apk"});
    EXPECT_EQ(ReadFileOrEmpty(Path("work/out/kept.apk")), "an earlier output");
  }
  // Summed over all the cases above: each was refused before java was started.
  EXPECT_EQ(JavaStarts(), 0u);
  // Neither --variant nor --variants-file: the single form's error, as always.
  const RunResult r = Mivra({"android", "gen-variant", "--apk", "app.apk"});
  EXPECT_EQ(r.status, 1);
  // Only the first line is compared; the text that may follow it is left open.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: required flag(s) \"variant\" not set");
}

TEST_F(VariantBatchTest, AFailureOnALineKeepsTheOutputsBeforeItAndNamesTheLine) {
  REQUIRE_APKS();
  // A channel longer than a ZIP comment can hold fails for a v1-only APK.
  WriteFileOrDie(Path("work/app.apk"), ReadFileOrEmpty(Apks().v1.path));
  // The length field of a ZIP comment has 16 bits, so it holds at most 65535 bytes, and 65600
  // cannot fit. The sub-variants name the files because a file name of 65600 letters would fail
  // for its own length before the stamping was tested.
  Write("work/variants.txt", "alpha\ta\nbeta\tb\n" + std::string(65600, 'x') + "\tc\ngamma\td\n");
  const RunResult r = Mivra({"android", "gen-variant", "--variants-file", "variants.txt", "--apk",
                             "app.apk", "--output", "out", "--name-template", "{subvariant}.apk"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "finished to gen new apk, filepath=out/a.apk\n"
            "finished to gen new apk, filepath=out/b.apk\n");
  // rfind with position 0 tests for a prefix, which leaves the exact limit after "at most" open.
  EXPECT_EQ(r.err.rfind("Error: variants.txt:3: failed to stamp out/c.apk: app.apk: the channel "
                        "is too long for the ZIP comment (at most ",
                        0),
            0u)
      << r.err;
  // Neither "c.apk", the failed line, nor "d.apk", the line after it, is there: the run stops at
  // the first failure.
  ExpectOutputs({"a.apk", "b.apk"});
  EXPECT_EQ(ApksignerVerify(Apks().v1, Path("work/out/a.apk")), Apks().v1.schemes);
  EXPECT_EQ(Json("out/b.apk")["channel"], "variant=beta&subvariant=b");
}

// A copy that fails on line k (the disk is full): the lines before it are
// stamped, put in place and printed; nothing of line k or after it stays.
TEST_F(VariantBatchTest, ADiskThatFillsUpOnALineKeepsTheOutputsBeforeIt) {
  std::string reason;
  // Large, so that a copy outweighs the file system's own overhead, and not sparse, so that each
  // copy takes up real space.
  const TestApk* apk = GetLargeSignedApk(32 << 20, /*sparse=*/false, &reason);
  if (apk == nullptr) GTEST_FAIL() << reason;
  LoopXfs xfs(dir_);
  REQUIRE_LOOP_XFS(xfs);
  // The source stays on this file system, so the copies on the image are
  // real copies: room for two of them and part of a third.
  WriteFileOrDie(Path("work/app.apk"), ReadFileOrEmpty(apk->path));
  const std::string out = xfs.mount_point() + "/out";
  fs::create_directories(out);
  const uint64_t size = fs::file_size(apk->path);
  const uint64_t free_now = fs::space(out).available;
  // The filler's size below is computed with unsigned numbers; having more than three times the
  // APK's size free keeps the subtraction from wrapping around.
  ASSERT_GT(free_now, 3 * size);
  // Leaves room for two and a half APKs. With an APK of about 32 MiB that is 80 MiB: alpha and
  // beta take 64, and gamma runs out of space after about 16.
  const RunResult fill = RunCommand(
      {"fallocate", "-l", std::to_string(free_now - 2 * size - size / 2), out + "/filler"});
  ASSERT_EQ(fill.status, 0) << fill.err;
  Write("work/variants.txt", "alpha\nbeta\n\ngamma\ndelta\n");
  const RunResult r = Mivra({"android", "gen-variant", "--variants-file", "variants.txt", "--apk",
                             "app.apk", "--output", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "finished to gen new apk, filepath=" + out +
                       "/alpha_app.apk\nfinished to gen new apk, filepath=" + out +
                       "/beta_app.apk\n");
  EXPECT_EQ(r.err.rfind("Error: variants.txt:4: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
  // The first newline is also the last character, so the error is a single line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  // The partial copy of gamma must be gone under its final name and under a temporary one. The
  // filler is the test's own.
  EXPECT_EQ(ListDir(out), (std::vector<std::string>{"alpha_app.apk", "beta_app.apk", "filler"}));
  EXPECT_EQ(ApksignerVerify(*apk, out + "/alpha_app.apk"), apk->schemes);
  EXPECT_EQ(Json(out + "/beta_app.apk")["channel"], "variant=beta");
  EXPECT_EQ(ListDir(Path("tmp")), std::vector<std::string>{});
}

TEST_F(VariantBatchTest, GetVariantJsonSaysNullForWhatTheApkLacks) {
  REQUIRE_APKS();
  WriteFileOrDie(Path("work/plain.apk"), ReadFileOrEmpty(Apks().v2.path));
  // A channel of another tool's form, at the end of the ZIP comment.
  const std::string other = "campaign=x";
  // The comment ends with the text, its length as two bytes with the low byte first, and a closing
  // mark. "campaign=x" has 10 characters, so the length bytes are 10 and 0.
  std::string trailer = other;
  trailer += static_cast<char>(other.size());
  // Added as a single char, because appending the literal "\0" would stop at the zero and add
  // nothing.
  trailer += '\0';
  trailer += "ltlovezh";
  // The quotes in the file name have to be escaped in the JSON output, or parsing it in Json
  // fails.
  WriteFileOrDie(Path("work/say \"hi\".apk"),
                 WithComment(ReadFileOrEmpty(Apks().v1.path), trailer));
  EXPECT_EQ(Json("plain.apk"), (nlohmann::json{{"apk", "plain.apk"},
                                               {"channel", nullptr},
                                               {"variant", nullptr},
                                               {"subvariant", nullptr}}));
  // The channel is passed on as it is. It has no "variant=" part, so the two parsed fields are
  // null while "channel" is not.
  EXPECT_EQ(Json("say \"hi\".apk"), (nlohmann::json{{"apk", "say \"hi\".apk"},
                                                    {"channel", "campaign=x"},
                                                    {"variant", nullptr},
                                                    {"subvariant", nullptr}}));
  // What get-variant prints without --json is as before.
  const RunResult r = Mivra({"android", "get-variant", "--apk", "say \"hi\".apk"});
  EXPECT_EQ(r.out, "campaign=x\n");
}

// Every copy is a clone where the file system can: the outputs share all
// but the rewritten tail with the source.
TEST_F(VariantBatchTest, OnAFileSystemThatClonesTheOutputsShareTheSourcesBlocks) {
  std::string reason;
  const TestApk* apk = GetLargeSignedApk(32 << 20, /*sparse=*/false, &reason);
  if (apk == nullptr) GTEST_FAIL() << reason;
  LoopXfs xfs(dir_);
  REQUIRE_LOOP_XFS(xfs);
  // Blocks can be shared only within one file system, so here the source lies on the image next to
  // the outputs, unlike in the test with the full disk.
  const std::string work = xfs.mount_point() + "/work";
  fs::create_directories(work + "/out");
  fs::copy_file(apk->path, work + "/app.apk");
  WriteFileOrDie(work + "/variants.txt", "alpha\nbeta\ngamma\tspring\n");
  RunResult r = Mivra({"android", "gen-variant", "--variants-file", "variants.txt", "--apk",
                       "app.apk", "--output", "out"},
                      work);
  ASSERT_EQ(r.status, 0) << r.err;
  // The single form is run as well, so that both ways of making an output are held to the sharing
  // check below.
  r = Mivra({"android", "gen-variant", "--variant", "delta", "--apk", "app.apk", "--output", "out"},
            work);
  ASSERT_EQ(r.status, 0) << r.err;
  // The build with portable fallbacks does not use it, hence the attribute.
  [[maybe_unused]] const uint64_t size = fs::file_size(work + "/app.apk");
  for (const char* name :
       {"alpha_app.apk", "beta_app.apk", "gamma-spring_app.apk", "delta_app.apk"}) {
    SCOPED_TRACE(name);
    const std::string output = work + "/out/" + name;
#ifdef MIVRA_PORTABLE_FALLBACKS
    // This build makes plain copies, which have no blocks in common with the source.
    EXPECT_EQ(SharedBytes(output), 0u);
#else
    // Up to 1 MiB may differ, for the rewritten tail. With a source of 32 MiB, at least 31 MiB
    // must still be shared.
    EXPECT_GE(SharedBytes(output), size - (1 << 20));
#endif
  }
  EXPECT_EQ(Json("out/gamma-spring_app.apk", work)["channel"], "variant=gamma&subvariant=spring");
  EXPECT_EQ(ApksignerVerify(*apk, work + "/out/delta_app.apk"), apk->schemes);
  EXPECT_EQ(ListDir(Path("tmp")), std::vector<std::string>{});
}

}  // namespace
}  // namespace mivra::test
