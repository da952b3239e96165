// The embedded channel tool itself, run with the real Java runtime on APKs
// signed by apksigner: where the channel goes for each signature scheme, the
// exact bytes around it, and that the signatures still verify.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "core/vasdolly/vasdolly.hpp"
#include "support/apk_fixtures.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// Two bytes, low byte first: 13 gives 0x0d 0x00. The value must be below 65536, because higher
// bits are lost in the conversion to char.
std::string Le16(size_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// The expected end of an APK comment that carries a channel: the channel, its length in bytes (not
// characters) and a fixed mark. For "variant=gamma" that is 13 + 2 + 8 = 23 bytes. With the length
// and the mark at the very end, a reader can work backwards from the end of the file.
std::string CommentTrailer(const std::string& channel) {
  return channel + Le16(channel.size()) + "ltlovezh";
}

// Takes its own copy of the ids and drops the padding from it, so that the order of the remaining
// pairs can be compared whether or not a block had padding.
std::vector<uint32_t> WithoutPadding(std::vector<uint32_t> ids) {
  std::erase(ids, kPaddingId);
  return ids;
}

// The inode a path names, not following a symbolic link (0 when missing). A
// stamp in place keeps it; a full write replaces the file and with it the inode.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Copies by reading and writing the bytes, so that source and copy have equal content but are
// separate files. The in-place tests depend on both.
void CopyFileOrDie(const std::string& from, const std::string& to) {
  WriteFileOrDie(to, ReadFileOrEmpty(from));
}

// Gives each test a temporary folder with the tool's jar and an empty "out" folder. Tool starts
// one JVM for one command line. Batch sends many commands through a single JVM and parses the
// report, Run is a Batch in which every command must succeed, and Put is a Run of one command.
// Tests gather their commands first and check afterwards, which saves JVM starts.
class ChannelToolTest : public TempDirTest {
 protected:
  // The base class goes first, because Path is used for the jar and the "out" folder. A fatal
  // failure in here makes GoogleTest skip the test body, so the bodies may use apks_ without
  // testing it for null.
  void SetUp() override {
    TempDirTest::SetUp();
    std::string reason;
    apks_ = GetSignedApks(&reason);
    if (apks_ == nullptr) GTEST_FAIL() << reason;
    auto v = core::vasdolly::NewVasDolly();
    ASSERT_TRUE(v.ok()) << v.error().Message();
    jar_ = Path("VasDolly.jar");
    WriteFileOrDie(jar_, v->Jar);
    fs::create_directories(Path("out"));
  }

  RunResult Tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"java", "-jar", jar_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Java takes arguments and file names in the locale's charset.
    RunOptions options;
    options.env["LC_ALL"] = "C.UTF-8";
    return RunCommand(argv, options);
  }

  // One command's outcome in a batch.
  struct Outcome {
    std::string status;  // "ok", "error" or "skipped"
    std::string text;    // a get's "Channel: ..." line, or the error's message
  };
  using Command = std::vector<std::string>;
  static Command PutArgs(const std::string& channel, const std::string& source,
                         const std::string& dest) {
    return {"put", "-c", channel, source, dest};
  }
  static Command GetArgs(const std::string& apk) { return {"get", "-c", apk}; }

  // Runs `commands` in one JVM (the tool's batch), one after the other
  // unless `options` say otherwise.
  std::vector<Outcome> Batch(const std::vector<Command>& commands,
                             const std::vector<std::string>& options = {}) const {
    // Options must come between the word "batch" and the first command. The commands follow
    // without a separator, so the tool has to tell from the arguments where one ends and the next
    // begins.
    std::vector<std::string> args{"batch"};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& c : commands) args.insert(args.end(), c.begin(), c.end());
    const RunResult r = Tool(args);
    // The exit status is 0 even when single commands fail. Such failures appear in the report on
    // standard output, and nothing is expected on standard error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Outcome> outcomes;
    size_t start = 0;
    // Each line is a number, a status and, if there is one, a text, separated by tabs. The line
    // "2<tab>ok<tab>Channel: a,len=1" gives the status "ok" and the text "Channel: a,len=1".
    while (start < r.out.size()) {
      const size_t end = r.out.find('\n', start);
      // Without a final line feed `end` is npos, and the huge length then makes substr take the
      // rest of the output.
      const std::string line = r.out.substr(start, end - start);
      start = end == std::string::npos ? r.out.size() : end + 1;
      const size_t tab = line.find('\t');
      // Lines are numbered from 1 in the order of the commands, so a missing or misplaced line
      // shows up here.
      EXPECT_EQ(line.substr(0, tab), std::to_string(outcomes.size() + 1)) << line;
      std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
      const size_t text_tab = rest.find('\t');
      Outcome o{rest.substr(0, text_tab), ""};
      if (text_tab != std::string::npos) {
        const std::string escaped = rest.substr(text_tab + 1);
        // Undoes the tool's escapes: a backslash followed by n, r or t becomes the control
        // character, and before another character the backslash is dropped, so two backslashes
        // give one. A lone backslash at the very end is kept.
        for (size_t i = 0; i < escaped.size(); ++i) {
          if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            o.text.push_back(escaped[i]);
            continue;
          }
          const char c = escaped[++i];
          o.text.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
        }
      }
      outcomes.push_back(std::move(o));
    }
    EXPECT_EQ(outcomes.size(), commands.size()) << r.out;
    // Callers index the result by command. After a short report the missing entries are filled
    // with empty outcomes, so those accesses stay in range and fail as ordinary expectations.
    outcomes.resize(commands.size());
    return outcomes;
  }

  // Runs `commands` in one JVM and expects every one to succeed; gives back
  // what each get printed (as the tool prints it alone: with a line end).
  std::vector<std::string> Run(const std::vector<Command>& commands) const {
    std::vector<std::string> printed;
    for (const Outcome& o : Batch(commands)) {
      EXPECT_EQ(o.status, "ok") << o.text;
      // Each command gets an entry, and one without text gets an empty string, so the positions
      // match those in `commands`.
      printed.push_back(o.text.empty() ? "" : o.text + "\n");
    }
    return printed;
  }

  void Put(const std::string& channel, const std::string& source, const std::string& dest) const {
    Run({PutArgs(channel, source, dest)});
  }

  // Copies a fixture into this test's folder, optionally transformed.
  std::string Fixture(const TestApk& apk, const std::string& name) const {
    WriteFileOrDie(Path(name), ReadFileOrEmpty(apk.path));
    return Path(name);
  }

  // Runs `put` with the size of files it may write limited to `kib` KiB (it
  // then fails with "File too large" where it would write beyond).
  RunResult PutWithFileSizeLimit(size_t kib, const std::string& channel, const std::string& source,
                                 const std::string& dest) const {
    RunOptions options;
    options.env["LC_ALL"] = "C.UTF-8";
    // The paths and the channel are passed as arguments $0 to $3 and not pasted into the script,
    // so spaces or quotes in them need no escaping. With exec, Java takes the shell's place and
    // its exit status comes back directly. UsePerfData is switched off because the JVM would
    // otherwise write a file of its own, to which the limit applies as well.
    return RunCommand({"bash", "-c",
                       "ulimit -f " + std::to_string(kib) +
                           " && exec java -XX:-UsePerfData -jar \"$0\" put -c \"$1\" \"$2\" \"$3\"",
                       jar_, channel, source, dest},
                      options);
  }

  // The bytes a full write of `source` with `channel` gives (the tool runs
  // once per source and channel, all of them in one JVM; sources are not
  // changed within a test).
  void PrepareFullWrites(const std::vector<std::pair<std::string, std::string>>& wanted) {
    std::vector<Command> commands;
    std::vector<std::pair<std::string, std::string>> added;
    for (const auto& w : wanted) {
      // Skips what an earlier call has cached and what this call already has in its list. The
      // output names count the entries of `added`, not of `wanted`, so the loop below can find
      // them by the same index.
      if (full_writes_.count(w) != 0 || std::count(added.begin(), added.end(), w) != 0) continue;
      commands.push_back(
          PutArgs(w.first, w.second, Path("out/full-write-" + std::to_string(added.size()))));
      added.push_back(w);
    }
    if (commands.empty()) return;
    Run(commands);
    for (size_t i = 0; i < added.size(); ++i) {
      const std::string fresh = Path("out/full-write-" + std::to_string(i));
      // The bytes move into the cache and the file goes away. Numbering starts at 0 again on the
      // next call, so that call also finds its destinations missing and gets full writes, not
      // stamps in place.
      full_writes_[added[i]] = ReadFileOrEmpty(fresh);
      fs::remove(fresh);
    }
  }
  std::string FullWrite(const std::string& channel, const std::string& source) {
    // Costs a JVM start unless the pair is already cached. Tests that need several results
    // therefore call PrepareFullWrites with the whole list first.
    PrepareFullWrites({{channel, source}});
    return full_writes_.at({channel, source});
  }

  // Null until SetUp has run successfully.
  const SignedApks* apks_ = nullptr;
  std::string jar_;
  // The result of a full write by channel and source path, in that order. The key holds the path
  // and not the content, so a source changed in between would get stale bytes.
  std::map<std::pair<std::string, std::string>, std::string> full_writes_;
};

TEST_F(ChannelToolTest, V2AndV3ApksGetTheChannelInTheSigningBlock) {
  const std::string channel = "variant=alpha&subvariant=beta";
  const std::vector<const TestApk*> apks = {&apks_->v123, &apks_->v2, &apks_->v3};
  std::vector<std::string> source_bytes;
  std::vector<Command> commands;
  // Each APK adds four commands, so APK i has its results at 4 * i to 4 * i + 3: put, get, second
  // put, second get. The second put reads the output of the first, which works because the batch
  // runs its commands one after the other.
  for (size_t i = 0; i < apks.size(); ++i) {
    source_bytes.push_back(ReadFileOrEmpty(apks[i]->path));
    const std::string dest = Path("out/stamped-" + std::to_string(i) + ".apk");
    const std::string again = Path("out/again-" + std::to_string(i) + ".apk");
    // A second stamping replaces the channel in its place.
    for (const Command& c : {PutArgs(channel, apks[i]->path, dest), GetArgs(dest),
                             PutArgs("variant=gamma", dest, again), GetArgs(again)}) {
      commands.push_back(c);
    }
  }
  const std::vector<std::string> printed = Run(commands);
  // Two files for each APK: the first stamping is verified at 2 * i and the second at 2 * i + 1.
  std::vector<ApkFile> outputs;
  for (size_t i = 0; i < apks.size(); ++i) {
    outputs.push_back({apks[i], Path("out/stamped-" + std::to_string(i) + ".apk")});
    outputs.push_back({apks[i], Path("out/again-" + std::to_string(i) + ".apk")});
  }
  const auto verified = ApksignerVerifyAll(outputs);
  for (size_t i = 0; i < apks.size(); ++i) {
    const TestApk* apk = apks[i];
    SCOPED_TRACE(apk->path);
    const auto source = ParseApkTail(source_bytes[i]);
    ASSERT_TRUE(source && source->has_block);

    const std::string dest = Path("out/stamped-" + std::to_string(i) + ".apk");
    EXPECT_EQ(ReadFileOrEmpty(apk->path), source_bytes[i]);  // the source is never changed
    EXPECT_EQ(verified[2 * i], apk->schemes);
    // The length is that of the channel: "variant=alpha" has 13 characters, "&" one and
    // "subvariant=beta" 15, which makes 29.
    EXPECT_EQ(printed[4 * i + 1], "Channel: " + channel + ",len=29\n");

    const std::string bytes = ReadFileOrEmpty(dest);
    const auto stamped = ParseApkTail(bytes);
    ASSERT_TRUE(stamped && stamped->has_block);
    // The size of the whole block must be a multiple of 4096, not just that of its pairs.
    EXPECT_EQ(stamped->block_size % 4096, 0u);
    // Every other pair kept in order, the channel added, the padding last and zero.
    std::vector<uint32_t> want = WithoutPadding(PairIds(*source));
    want.push_back(kChannelId);
    EXPECT_EQ(WithoutPadding(PairIds(*stamped)), want);
    ASSERT_EQ(stamped->pairs.back().id, kPaddingId);
    EXPECT_EQ(stamped->pairs.back().value, std::string(stamped->pairs.back().value.size(), '\0'));
    for (const auto& p : source->pairs) {
      if (p.id == kPaddingId) continue;
      // Compares id and value together. The check of the ids above would not notice a signature
      // whose bytes had changed.
      EXPECT_NE(std::find(stamped->pairs.begin(), stamped->pairs.end(), p), stamped->pairs.end());
    }
    EXPECT_NE(
        std::find(stamped->pairs.begin(), stamped->pairs.end(), BlockPair{kChannelId, channel}),
        stamped->pairs.end());
    // Bytes before the block, the central directory and the comment unchanged.
    EXPECT_EQ(stamped->block_offset, source->block_offset);
    EXPECT_EQ(bytes.substr(0, stamped->block_offset),
              source_bytes[i].substr(0, source->block_offset));
    // The central directory must follow the block directly. It moves when the block changes size,
    // but its bytes stay the same.
    EXPECT_EQ(stamped->cd_offset, stamped->block_offset + stamped->block_size);
    EXPECT_EQ(bytes.substr(stamped->cd_offset, stamped->cd_size),
              source_bytes[i].substr(source->cd_offset, source->cd_size));
    EXPECT_EQ(stamped->comment, source->comment);

    const std::string again = Path("out/again-" + std::to_string(i) + ".apk");
    const auto restamped = ParseApkTail(ReadFileOrEmpty(again));
    ASSERT_TRUE(restamped);
    // The same ids in the same order show that the second stamping neither added another channel
    // pair nor moved the first.
    EXPECT_EQ(PairIds(*restamped), PairIds(*stamped));
    EXPECT_EQ(restamped->block_size % 4096, 0u);
    EXPECT_EQ(printed[4 * i + 3], "Channel: variant=gamma,len=13\n");
    EXPECT_EQ(verified[2 * i + 1], apk->schemes);
  }
}

TEST_F(ChannelToolTest, V1OnlyApksGetTheChannelAtTheEndOfTheComment) {
  // A comment of the APK's own stays in front of the channel.
  const std::string source = Path("v1-comment.apk");
  WriteFileOrDie(source, WithComment(ReadFileOrEmpty(apks_->v1.path), "built by ci"));
  const std::string source_bytes = ReadFileOrEmpty(source);
  const auto before = ParseApkTail(source_bytes);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_block);

  // The "ä" makes bytes and characters differ: the channel takes 14 bytes in UTF-8 but counts as
  // 13 in the tool's output. The length in the trailer is the 14, the printed one the 13.
  const std::string channel = "variant=ä,b c";
  const std::string dest = Path("out/stamped.apk");
  const std::string again = Path("out/again.apk");
  const std::vector<std::string> printed =
      Run({PutArgs(channel, source, dest), GetArgs(dest), PutArgs("variant=gamma", dest, again),
           GetArgs(again)});
  const std::string bytes = ReadFileOrEmpty(dest);
  const auto after = ParseApkTail(bytes);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->comment, "built by ci" + CommentTrailer(channel));
  // The first 20 bytes of the end record come before its two-byte comment length. Up to there
  // nothing may change, since a longer comment affects just that length and the text after it.
  EXPECT_EQ(bytes.substr(0, before->eocd_offset + 20),
            source_bytes.substr(0, before->eocd_offset + 20));
  const auto verified = ApksignerVerifyAll({{&apks_->v1, source}, {&apks_->v1, dest}});
  EXPECT_EQ(verified[0], apks_->v1.schemes);  // the comment alone breaks nothing
  EXPECT_EQ(verified[1], apks_->v1.schemes);
  EXPECT_EQ(printed[1], "Channel: " + channel + ",len=13\n");

  // The old trailer must be gone and not merely be followed by a new one, while the APK's own
  // comment stays.
  EXPECT_EQ(ParseApkTail(ReadFileOrEmpty(again))->comment,
            "built by ci" + CommentTrailer("variant=gamma"));
  EXPECT_EQ(printed[3], "Channel: variant=gamma,len=13\n");
}

TEST_F(ChannelToolTest, TheBlockIsPaddedToAMultipleOf4096) {
  const std::string signed_bytes = ReadFileOrEmpty(apks_->v2.path);
  const auto tail = ParseApkTail(signed_bytes);
  ASSERT_TRUE(tail && tail->has_block);
  std::vector<BlockPair> unpadded;
  uint64_t pairs_size = 0;
  for (const auto& p : tail->pairs) {
    if (p.id == kPaddingId) continue;
    unpadded.push_back(p);
    // Each pair has 12 bytes in front of its value: an 8-byte length and a 4-byte id.
    pairs_size += 12 + p.value.size();
  }
  // Block without padding: 8 + pairs + channel pair (12 + n) + 24 bytes.
  const uint64_t fixed = 8 + pairs_size + 12 + 24;
  struct Case {
    uint64_t remainder;    // of the unpadded block by 4096
    size_t padding_value;  // zero bytes in the padding pair
  };
  const std::string source = Path("unpadded.apk");
  WriteFileOrDie(source, WithSigningBlock(signed_bytes, unpadded));
  // Padding is a pair too and needs at least its 12 bytes. With remainder 4000, 96 bytes are left,
  // so the value has 84. With 0 a whole page is added: 4096 - 12 = 4084. With 4092 the 4 bytes
  // left are too few, so another page is used: 4 + 4096 - 12 = 4088. With 4084 the 12 bytes left
  // hold a pair with an empty value.
  const Case cases[] = {{4000, 84}, {0, 4084}, {4092, 4088}, {4084, 0}};
  std::vector<Command> commands;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Finds the channel length that gives the wanted remainder. If `fixed` leaves 1500 and 4000 is
    // wanted, n is (4000 + 4096 - 1500) % 4096 = 2500, and 1500 + 2500 = 4000. Adding 4096 before
    // the subtraction keeps the unsigned value from going below zero.
    size_t n = (cases[i].remainder + 4096 - fixed % 4096) % 4096;
    if (n < 8) n += 4096;  // room for "variant="
    const std::string channel = "variant=" + std::string(n - 8, 'p');
    commands.push_back(PutArgs(channel, source, Path("out/padded-" + std::to_string(i) + ".apk")));
  }
  Run(commands);
  // The source first: a block without padding is still a valid signature.
  std::vector<ApkFile> verifiable{{&apks_->v2, source}};
  for (size_t i = 0; i < std::size(cases); ++i)
    verifiable.push_back({&apks_->v2, Path("out/padded-" + std::to_string(i) + ".apk")});
  const auto verified = ApksignerVerifyAll(verifiable);
  ASSERT_EQ(verified[0], apks_->v2.schemes);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].remainder);
    // Entry 0 is the unpadded source, so case i is found at i + 1 here and in `verified`.
    const std::string padded_apk = verifiable[i + 1].path;
    const auto padded = ParseApkTail(ReadFileOrEmpty(padded_apk));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->block_size % 4096, 0u);
    ASSERT_EQ(padded->pairs.back().id, kPaddingId);
    EXPECT_EQ(padded->pairs.back().value.size(), cases[i].padding_value);
    EXPECT_EQ(verified[i + 1], apks_->v2.schemes);
  }
}

TEST_F(ChannelToolTest, AnOldChannelIsReplacedWhereItStands) {
  const std::string signed_bytes = ReadFileOrEmpty(apks_->v123.path);
  const auto tail = ParseApkTail(signed_bytes);
  ASSERT_TRUE(tail && tail->has_block);
  std::vector<BlockPair> pairs;
  for (const auto& p : tail->pairs) {
    // Puts the old channel right before the v3 signature and not at the end. A tool that removed
    // it and appended the new one would give a different order and fail the comparison below.
    if (p.id == kV3Id) pairs.push_back({kChannelId, "variant=old"});
    if (p.id != kPaddingId) pairs.push_back(p);
  }
  const std::string source = Path("old-channel.apk");
  WriteFileOrDie(source, WithSigningBlock(signed_bytes, pairs));
  // The get comes first in the batch, so entry 0 shows the channel of the source, before the put
  // has run.
  EXPECT_EQ(Run({GetArgs(source), PutArgs("variant=new", source, Path("out/new.apk"))}).at(0),
            "Channel: variant=old,len=11\n");
  const auto stamped = ParseApkTail(ReadFileOrEmpty(Path("out/new.apk")));
  ASSERT_TRUE(stamped);
  std::vector<BlockPair> want = pairs;
  for (auto& p : want) {
    if (p.id == kChannelId) p.value = "variant=new";
  }
  // The padding's size is taken from the output itself, so this checks that it is last and zero.
  // The right size is the subject of TheBlockIsPaddedToAMultipleOf4096.
  want.push_back({kPaddingId, std::string(stamped->pairs.back().value.size(), '\0')});
  EXPECT_EQ(stamped->pairs, want);
  EXPECT_EQ(ApksignerVerify(apks_->v123, Path("out/new.apk")), apks_->v123.schemes);
}

TEST_F(ChannelToolTest, TheReaderTriesTheBlockThenTheComment) {
  Put("variant=block", apks_->v2.path, Path("block.apk"));
  const std::string both = Path("both.apk");
  // Holds two different channels, one in the block and one in the comment, so the answer tells
  // which place is read first.
  WriteFileOrDie(
      both, WithComment(ReadFileOrEmpty(Path("block.apk")), CommentTrailer("variant=comment")));
  const std::string comment_only = Path("comment-only.apk");
  // This APK has a signing block but no channel in it. The reader must go on to the comment and
  // not stop at the block.
  WriteFileOrDie(comment_only,
                 WithComment(ReadFileOrEmpty(apks_->v2.path), CommentTrailer("variant=comment")));
  const std::string zero_length = Path("zero.apk");
  WriteFileOrDie(zero_length, WithComment(ReadFileOrEmpty(apks_->v1.path), CommentTrailer("")));

  // A missing channel is not an error for get. The APK without a channel, the unsigned one and the
  // one with a trailer of length zero all print an empty channel and succeed, although put refuses
  // the unsigned one.
  EXPECT_EQ(Run({GetArgs(both), GetArgs(comment_only), GetArgs(apks_->v123.path),
                 GetArgs(apks_->unsigned_apk.path), GetArgs(zero_length)}),
            (std::vector<std::string>{"Channel: variant=block,len=13\n",
                                      "Channel: variant=comment,len=15\n", "Channel: ,len=0\n",
                                      "Channel: ,len=0\n", "Channel: ,len=0\n"}));
}

TEST_F(ChannelToolTest, TheChannelIsTakenAsItStands) {
  // Commas are not split and the length counts UTF-16 code units.
  const std::string channel = "a,b c,ü😀";
  // The emoji lies outside the basic plane and counts as two UTF-16 units. The seven characters
  // before it count one each, which gives 9.
  EXPECT_EQ(
      Run({PutArgs(channel, apks_->v2.path, Path("out/a.apk")), GetArgs(Path("out/a.apk"))}).at(1),
      "Channel: " + channel + ",len=9\n");
  const auto tail = ParseApkTail(ReadFileOrEmpty(Path("out/a.apk")));
  ASSERT_TRUE(tail);
  EXPECT_NE(std::find(tail->pairs.begin(), tail->pairs.end(), BlockPair{kChannelId, channel}),
            tail->pairs.end());
}

TEST_F(ChannelToolTest, AReplacedDestinationKeepsItsPermissions) {
  WriteFileOrDie(Path("out/dest.apk"), "old");
  fs::permissions(Path("out/dest.apk"), fs::perms(0640));
  // The existing "old" file is no copy of the source, so it goes through a full write. The new
  // file must then take over the mode 0640, while a destination that did not exist gets 0644.
  Run({PutArgs("variant=a", apks_->v2.path, Path("out/dest.apk")),
       PutArgs("variant=a", apks_->v2.path, Path("out/fresh.apk"))});
  EXPECT_EQ(FileMode(Path("out/dest.apk")), 0640);
  EXPECT_EQ(FileMode(Path("out/fresh.apk")), 0644);
}

TEST_F(ChannelToolTest, AByteCopyOfTheSourceIsStampedInPlaceToTheSameBytesAsAFullWrite) {
  const std::string v1_comment = Path("v1-comment.apk");
  WriteFileOrDie(v1_comment, WithComment(ReadFileOrEmpty(apks_->v1.path), "built by ci"));
  // Sources stamped before: the copy's old channel is replaced.
  Run({PutArgs("variant=old", apks_->v1.path, Path("v1-stamped.apk")),
       PutArgs("variant=old&subvariant=x", apks_->v123.path, Path("v123-stamped.apk"))});
  // Long enough to grow the signing block by a page and the comment past 4 KiB.
  const std::string long_channel = "variant=" + std::string(5000, 'l');
  // The cases cover the comment and the signing block, with and without a channel already there,
  // and both short and long channels.
  struct Case {
    std::string source;
    const TestApk* apk;  // nullptr: apksigner verified a case of the same scheme
    std::string channel;
  };
  const Case cases[] = {
      {apks_->v1.path, nullptr, "variant=alpha"},
      {v1_comment, &apks_->v1, long_channel},
      {Path("v1-stamped.apk"), nullptr, "variant=alpha&subvariant=beta"},
      {apks_->v2.path, &apks_->v2, long_channel},
      {apks_->v3.path, &apks_->v3, "variant=alpha"},
      {Path("v123-stamped.apk"), &apks_->v123, "variant=new"},
  };
  std::vector<std::pair<std::string, std::string>> full_writes;
  for (const auto& c : cases) full_writes.emplace_back(c.channel, c.source);
  // Makes the expected bytes for the whole table in one JVM. The calls of FullWrite further down
  // then come from the cache.
  PrepareFullWrites(full_writes);
  std::vector<std::string> source_bytes;
  std::vector<ino_t> inodes;
  std::vector<Command> stamps;
  for (size_t i = 0; i < std::size(cases); ++i) {
    source_bytes.push_back(ReadFileOrEmpty(cases[i].source));
    const std::string copy = Path("out/copy-" + std::to_string(i) + ".apk");
    CopyFileOrDie(cases[i].source, copy);
    // Must be taken between the copying and the stamping, since it is the proof that the file was
    // not replaced.
    inodes.push_back(Inode(copy));
    stamps.push_back(PutArgs(cases[i].channel, cases[i].source, copy));
  }
  Run(stamps);
  std::vector<ApkFile> verifiable;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].apk != nullptr)
      verifiable.push_back({cases[i].apk, Path("out/copy-" + std::to_string(i) + ".apk")});
  }
  const auto verified = ApksignerVerifyAll(verifiable);
  // `verified` has entries just for the cases with an `apk`, so it needs an index of its own. That
  // index advances in the same order in which `verifiable` was filled.
  for (size_t i = 0, verified_at = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.source + " " + c.channel.substr(0, 30));
    const std::string copy = Path("out/copy-" + std::to_string(i) + ".apk");
    EXPECT_EQ(Inode(copy), inodes[i]);  // stamped in place, not replaced
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // APKs.
    EXPECT_TRUE(ReadFileOrEmpty(copy) == FullWrite(c.channel, c.source))
        << "in-place and full write differ";
    if (c.apk != nullptr) {
      EXPECT_EQ(verified[verified_at++], c.apk->schemes);
    }
    // The source is read again for each case, to show that stamping a copy leaves it alone.
    EXPECT_EQ(ReadFileOrEmpty(c.source), source_bytes[i]);
  }

  // Stamped once more from the same source, the stamped file is no plain copy
  // of it any more: it is written whole, to the same bytes again.
  const std::string copy = Path("out/copy-" + std::to_string(std::size(cases) - 1) + ".apk");
  const ino_t inode = Inode(copy);
  Put("variant=new", Path("v123-stamped.apk"), copy);
  // Source and channel are the same as in the last case, so the new inode comes from the state of
  // the destination alone.
  EXPECT_NE(Inode(copy), inode);
  EXPECT_TRUE(ReadFileOrEmpty(copy) == FullWrite("variant=new", Path("v123-stamped.apk")));
}

TEST_F(ChannelToolTest, OnlyAPlainCopyOfTheSourceIsStampedInPlace) {
  const std::string channel = "variant=alpha";
  const std::string v2 = Path("v2.apk");
  // The test works on a copy of the fixture, because one case below makes a second name for the
  // source. A stamp in place through that name would change the source itself.
  CopyFileOrDie(apks_->v2.path, v2);
  const std::string v1 = Path("v1.apk");
  WriteFileOrDie(v1, WithComment(ReadFileOrEmpty(apks_->v1.path), "built by ci"));
  const auto v2_tail = ParseApkTail(ReadFileOrEmpty(v2));
  const auto v1_tail = ParseApkTail(ReadFileOrEmpty(v1));
  ASSERT_TRUE(v2_tail && v2_tail->has_block && v1_tail);

  // Each case makes its destination `dest` (and maybe a file `other`) in a
  // folder of its own; then one JVM stamps all of them.
  auto copy_with_byte_changed = [](const std::string& source, uint64_t at,
                                   const std::string& dest) {
    std::string bytes = ReadFileOrEmpty(source);
    // Flips the lowest bit, so the length stays the same and the difference can be found just by
    // comparing content. `at` must lie within the file.
    bytes[at] ^= 0x01;
    WriteFileOrDie(dest, bytes);
  };
  using Make = std::function<void(const std::string& dest, const std::string& other)>;
  // A file may be changed in place if it is a regular file with no other name and the bytes of the
  // source. Each case breaks one of these conditions and must end in a full write. `untouched`
  // names the file that would be damaged if the tool wrote through the link or the shared name.
  struct Case {
    std::string what;
    std::string source;
    Make make_dest;
    std::string untouched;  // "other", the source, or "" for none: a file that keeps its bytes
  };
  const Case cases[] = {
      {"a byte of the signing block differs", v2,
       [&](const std::string& dest, const std::string&) {
         // The changed bytes lie in parts that a comparison of sizes alone would miss. In the v1
         // comment case, offset 23 is one past the 22 fixed bytes of the end record, so the "u" of
         // "built by ci" becomes a "t".
         copy_with_byte_changed(v2, v2_tail->block_offset + 20, dest);
       },
       ""},
      {"a byte of the central directory differs", v2,
       [&](const std::string& dest, const std::string&) {
         copy_with_byte_changed(v2, v2_tail->cd_offset + 10, dest);
       },
       ""},
      {"a byte of the v1 central directory differs", v1,
       [&](const std::string& dest, const std::string&) {
         copy_with_byte_changed(v1, v1_tail->cd_offset + 10, dest);
       },
       ""},
      {"a byte of the v1 comment differs", v1,
       [&](const std::string& dest, const std::string&) {
         copy_with_byte_changed(v1, v1_tail->eocd_offset + 23, dest);
       },
       ""},
      {"one byte longer", v2,
       [&](const std::string& dest, const std::string&) {
         WriteFileOrDie(dest, ReadFileOrEmpty(v2) + "x");
       },
       ""},
      {"one byte shorter", v1,
       [&](const std::string& dest, const std::string&) {
         const std::string bytes = ReadFileOrEmpty(v1);
         WriteFileOrDie(dest, bytes.substr(0, bytes.size() - 1));
       },
       ""},
      {"a symbolic link to a copy", v2,
       [&](const std::string& dest, const std::string& other) {
         // Here the destination is a link to a true copy. The link itself has to be replaced, and
         // the copy behind it keeps its bytes.
         CopyFileOrDie(v2, other);
         fs::create_symlink(other, dest);
       },
       "other"},
      {"a second name of the source", v2,
       [&](const std::string& dest, const std::string&) { fs::create_hard_link(v2, dest); }, v2},
      {"a copy with a second name", v1,
       [&](const std::string& dest, const std::string& other) {
         CopyFileOrDie(v1, other);
         // Both names share one inode, so a write in place through one would also change what the
         // other shows.
         fs::create_hard_link(other, dest);
       },
       "other"},
  };
  PrepareFullWrites({{channel, v1}, {channel, v2}});
  std::vector<ino_t> inodes;
  std::vector<std::string> untouched_bytes;
  std::vector<Command> stamps;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string folder = Path("out/case-" + std::to_string(i));
    fs::create_directories(folder);
    cases[i].make_dest(folder + "/dest.apk", folder + "/other.apk");
    // For a symbolic link this is the inode of the link and not of its target, because Inode uses
    // lstat. The comparison after the stamping thus also works for that case.
    inodes.push_back(Inode(folder + "/dest.apk"));
    // Turns the word "other" into the path in this case's folder; the source path and the empty
    // string are used as they are. The loop after the run must resolve it the same way.
    const std::string untouched =
        cases[i].untouched == "other" ? folder + "/other.apk" : cases[i].untouched;
    untouched_bytes.push_back(untouched.empty() ? "" : ReadFileOrEmpty(untouched));
    stamps.push_back(PutArgs(channel, cases[i].source, folder + "/dest.apk"));
  }
  Run(stamps);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string folder = Path("out/case-" + std::to_string(i));
    const std::string dest = folder + "/dest.apk";
    // Checked before the content, because reading through a link that was left in place could show
    // the right bytes as well.
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_NE(Inode(dest), inodes[i]);  // replaced, not changed in place
    EXPECT_TRUE(ReadFileOrEmpty(dest) == FullWrite(channel, c.source))
        << "not the full write's bytes";
    const std::string untouched = c.untouched == "other" ? folder + "/other.apk" : c.untouched;
    if (!untouched.empty()) {
      EXPECT_TRUE(ReadFileOrEmpty(untouched) == untouched_bytes[i]) << untouched << " changed";
    }
  }
}

TEST_F(ChannelToolTest, AStampInPlaceThatCannotFinishFailsAndIsNotTakenForAnApk) {
  // The channel grows each APK by several KiB, so a file-size limit between
  // the old and the new size stops the stamp half-way; a limit below the old
  // size also stops the attempt to write the old tail back.
  const std::string channel = "variant=" + std::string(5000, 'l');
  const std::string v1 = Path("v1.apk");
  WriteFileOrDie(v1, WithComment(ReadFileOrEmpty(apks_->v1.path), "built by ci"));
  PrepareFullWrites({{channel, apks_->v2.path}, {channel, v1}});
  // Each run has its own limit: one JVM each.
  for (const std::string& source : {apks_->v2.path, v1}) {
    SCOPED_TRACE(source);
    const std::string source_bytes = ReadFileOrEmpty(source);
    const size_t stamped_size = FullWrite(channel, source).size();
    // Rounds up to whole KiB: a source of 10000 bytes gives 10, a limit of 10240 bytes. The old
    // content still fits, which is what allows the tool to restore it.
    const size_t above_source = (source_bytes.size() + 1023) / 1024;
    // Without this the stamped file could fit under the limit, and the run would succeed and not
    // be interrupted.
    ASSERT_LT(above_source * 1024, stamped_size);
    const std::string dest = Path("out/dest.apk");

    CopyFileOrDie(source, dest);
    RunResult r = PutWithFileSizeLimit(above_source, channel, source, dest);
    EXPECT_NE(r.status, 0);
    // The whole message is compared, since it tells the user what state the file was left in: here
    // the unstamped copy, in the second run an incomplete file.
    EXPECT_EQ(r.err, "error: cannot stamp " + dest +
                         " in place: File too large; it holds the unstamped copy again\n");
    EXPECT_TRUE(ReadFileOrEmpty(dest) == source_bytes);

    // Starts from a new copy, so the second run does not depend on what the first left behind.
    CopyFileOrDie(source, dest);
    // The largest whole number of KiB below the source's size: 10000 bytes give 9, a limit of
    // 9216. Even a source of exactly 10240 bytes gives 9. The old tail can then not be written
    // back in full.
    r = PutWithFileSizeLimit((source_bytes.size() - 1) / 1024, channel, source, dest);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err,
              "error: cannot stamp " + dest + " in place: File too large; it is incomplete\n");
    // The file must end up shorter than the source and without a readable end record. Both the
    // fixture's parser and the tool itself then refuse it, so a half-stamped file does not pass
    // for an APK.
    EXPECT_LT(fs::file_size(dest), source_bytes.size());
    EXPECT_FALSE(ParseApkTail(ReadFileOrEmpty(dest)));
    const RunResult read = Tool({"get", "-c", dest});
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.err.find("not a ZIP archive"), std::string::npos) << read.err;
  }
}

TEST_F(ChannelToolTest, RefusedSourcesLeaveTheirCopyAsItIs) {
  const std::string v2 = ReadFileOrEmpty(apks_->v2.path);
  const auto tail = ParseApkTail(v2);
  ASSERT_TRUE(tail);
  // An end record whose fields say "see the ZIP64 record".
  std::string zip64 = v2;
  // Bytes 8 to 19 of the end record are the two entry counts and the size and offset of the
  // central directory. The signature and disk numbers before them and the comment length after
  // them stay valid, so the record is still found.
  for (int i = 8; i < 20; ++i) zip64[tail->eocd_offset + i] = '\xff';
  WriteFileOrDie(Path("zip64.apk"), zip64);
  struct Case {
    std::string source, message_part;
  };
  const Case cases[] = {
      {apks_->unsigned_apk.path, "is not signed"},
      {Path("zip64.apk"), "ZIP64"},
  };
  std::vector<ino_t> inodes;
  std::vector<Command> stamps;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string dest = Path("out/copy-" + std::to_string(i) + ".apk");
    // The destination is a byte copy, so it would qualify for a stamp in place. Finding it with
    // the same inode and bytes afterwards shows that the source is refused before anything is
    // written.
    CopyFileOrDie(cases[i].source, dest);
    inodes.push_back(Inode(dest));
    stamps.push_back(PutArgs("variant=a", cases[i].source, dest));
  }
  // Uses Batch and not Run, because Run expects every command to succeed.
  const std::vector<Outcome> outcomes = Batch(stamps);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.source);
    const std::string dest = Path("out/copy-" + std::to_string(i) + ".apk");
    EXPECT_EQ(outcomes[i].status, "error");
    EXPECT_NE(outcomes[i].text.find(c.message_part), std::string::npos) << outcomes[i].text;
    EXPECT_EQ(Inode(dest), inodes[i]);
    EXPECT_TRUE(ReadFileOrEmpty(dest) == ReadFileOrEmpty(c.source));
  }
}

TEST_F(ChannelToolTest, BadInputFailsWithOneLineAndWritesNothing) {
  const std::string v2 = ReadFileOrEmpty(apks_->v2.path);
  WriteFileOrDie(Path("text.apk"), "this is not a zip file\n");
  WriteFileOrDie(Path("truncated.apk"), v2.substr(0, v2.size() / 2));
  WriteFileOrDie(Path("empty.apk"), "");
  {
    // A ZIP64 end: ZIP64 record and locator before an EOCD whose fields say "see ZIP64".
    const auto tail = ParseApkTail(v2);
    ASSERT_TRUE(tail);
    // Keeps what comes before the end record, so that the three ZIP64 pieces can be appended in
    // the order in which they stand in a real file.
    std::string zip64 = v2.substr(0, tail->eocd_offset);
    // Writes the low `n` bytes of `v`, lowest first: le(45, 2) gives 0x2d 0x00.
    auto le = [](uint64_t v, int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
      return s;
    };
    // The locator has to give the offset of the ZIP64 record, so it is noted before the record is
    // appended.
    const uint64_t record = zip64.size();
    // The 44 is the size of the record after its signature and this size field: 2 + 2 + 4 + 4 and
    // four fields of 8 bytes.
    zip64 += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
             le(3, 8) + le(3, 8) + le(tail->cd_size, 8) + le(tail->cd_offset, 8);
    zip64 += le(0x07064b50, 4) + le(0, 4) + le(record, 8) + le(1, 4);
    zip64 += le(0x06054b50, 4) + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4) +
             le(0xffffffff, 4) + le(0, 2);
    WriteFileOrDie(Path("zip64.apk"), zip64);
  }
  // A failed put must neither replace nor remove a destination that was already there.
  WriteFileOrDie(Path("out/existing.apk"), "keep me");
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  // The run of single commands below picks rows 0 and 10 by position, so a row inserted before
  // them changes what is tested there. The channel of 70000 bytes goes to the v1 APK because its
  // comment has a 16-bit length and can hold 65535 bytes at most.
  const Case cases[] = {
      {{"put", "-c", "variant=a", apks_->unsigned_apk.path, Path("out/d.apk")}, "is not signed"},
      {{"put", "-c", "variant=a", apks_->unsigned_apk.path, Path("out/existing.apk")},
       "is not signed"},
      {{"put", "-c", "variant=a", Path("text.apk"), Path("out/d.apk")}, "not a ZIP archive"},
      {{"put", "-c", "variant=a", Path("truncated.apk"), Path("out/d.apk")}, "not a ZIP archive"},
      {{"put", "-c", "variant=a", Path("empty.apk"), Path("out/d.apk")}, "not a ZIP archive"},
      {{"put", "-c", "variant=a", Path("zip64.apk"), Path("out/d.apk")}, "ZIP64"},
      {{"put", "-c", "variant=a", Path("missing.apk"), Path("out/d.apk")}, "no such file"},
      {{"put", "-c", "variant=a", apks_->v2.path, Path("out/no/d.apk")}, "cannot create a file"},
      {{"put", "-c", "", apks_->v2.path, Path("out/d.apk")}, "must not be empty"},
      {{"put", "-c", std::string(70000, 'x'), apks_->v1.path, Path("out/d.apk")}, "too long"},
      {{"get", "-c", Path("text.apk")}, "not a ZIP archive"},
      {{"get", "-c", Path("zip64.apk")}, "ZIP64"},
      {{"get", "-c", Path("missing.apk")}, "no such file"},
      {{"get", "-c", Path("out")}, "not a regular file"},
  };
  // Compares the complete listing of "out", so a temporary file left behind by a failed put is
  // found as well as a destination.
  const auto nothing_written = [&] {
    EXPECT_EQ(ListDir(Path("out")), std::vector<std::string>{"existing.apk"});
    EXPECT_EQ(ReadFileOrEmpty(Path("out/existing.apk")), "keep me");
  };
  // All in one JVM: each fails on its own, with its message on one line.
  std::vector<Command> commands;
  for (const auto& c : cases) commands.push_back(c.args);
  const std::vector<Outcome> outcomes = Batch(commands);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " " + cases[i].message_part);
    EXPECT_EQ(outcomes[i].status, "error");
    EXPECT_NE(outcomes[i].text.find(cases[i].message_part), std::string::npos) << outcomes[i].text;
    // Batch has already undone the escapes, so a message that really had two lines would show its
    // line feed here.
    EXPECT_EQ(outcomes[i].text.find('\n'), std::string::npos) << outcomes[i].text;
  }
  nothing_written();
  // Run alone, a failure is one line on standard error and nothing on
  // standard output; a command line the tool cannot read shows its usage.
  const Case alone[] = {cases[0], cases[10], {{"put", "variant=a", apks_->v2.path}, "usage:"}};
  for (const auto& c : alone) {
    SCOPED_TRACE(c.args[0] + " " + c.message_part);
    const RunResult r = Tool(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    nothing_written();
  }
  EXPECT_EQ(ReadFileOrEmpty(apks_->v2.path), v2);
}

TEST_F(ChannelToolTest, ABatchReportsEachCommandInOrder) {
  // In parallel, with a failure in the middle: the commands after it that
  // had not started are skipped, those before it are done.
  std::vector<Command> commands;
  for (int i = 0; i < 6; ++i) {
    commands.push_back(PutArgs("variant=v" + std::to_string(i), apks_->v2.path,
                               Path("out/v" + std::to_string(i) + ".apk")));
  }
  // The same kind of put with an unsigned source, so it fails by itself while its neighbours are
  // sound.
  commands[3] = PutArgs("variant=v3", apks_->unsigned_apk.path, Path("out/v3.apk"));
  const std::vector<Outcome> outcomes = Batch(commands, {"-j", "0", "--stop-after-failure"});
  // Even with commands running in parallel, those listed before the failure must finish and not be
  // skipped.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].status, "ok") << outcomes[i].text;
    const std::string stamped = Path("out/v" + std::to_string(i) + ".apk");
    const auto tail = ParseApkTail(ReadFileOrEmpty(stamped));
    ASSERT_TRUE(tail);
    EXPECT_NE(std::find(tail->pairs.begin(), tail->pairs.end(),
                        BlockPair{kChannelId, "variant=v" + std::to_string(i)}),
              tail->pairs.end());
  }
  // Verifies one output of the parallel run. The loop above has already looked for the right
  // channel in the three finished ones.
  EXPECT_EQ(ApksignerVerify(apks_->v2, Path("out/v0.apk")), apks_->v2.schemes);
  EXPECT_EQ(outcomes[3].status, "error");
  EXPECT_NE(outcomes[3].text.find("is not signed"), std::string::npos) << outcomes[3].text;
  EXPECT_FALSE(fs::exists(Path("out/v3.apk")));
  // The commands after the failure: done if they had started, else skipped.
  for (int i = 4; i < 6; ++i) EXPECT_NE(outcomes[i].status, "error") << outcomes[i].text;

  // Texts that hold a tab or a line end come out escaped, one line each.
  const std::string odd = Path("out/a\tb\nc.apk");
  // Batch splits the output at line feeds and tabs and then undoes the escapes. If the tool
  // printed the name raw, the report would break into extra lines and fields, and the comparison
  // with the real name would fail.
  const std::vector<Outcome> escaped = Batch({GetArgs(odd)});
  EXPECT_EQ(escaped[0].status, "error");
  EXPECT_EQ(escaped[0].text, "no such file: " + odd);
}

TEST_F(ChannelToolTest, ABatchItCannotReadRunsNothing) {
  // The arguments in the table contain a put that would be valid by itself, and in the first two
  // rows it stands before the broken command. That this file never appears shows that the command
  // line is checked as a whole before anything runs.
  const std::string dest = Path("out/never.apk");
  const std::vector<std::vector<std::string>> cases = {
      {"batch", "put", "-c", "variant=a", apks_->v2.path, dest, "get"},
      {"batch", "put", "-c", "variant=a", apks_->v2.path, dest, "put", "-c", "x"},
      {"batch", "-j", "many", "put", "-c", "variant=a", apks_->v2.path, dest},
      {"batch", "-j", "-1", "put", "-c", "variant=a", apks_->v2.path, dest},
      {"batch", "--fast", "put", "-c", "variant=a", apks_->v2.path, dest},
      {"batch", "stamp", "-c", "variant=a", apks_->v2.path, dest},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args.back());
    const RunResult r = Tool(args);
    // Status 2 stands for a command line that cannot be read. Failures of single commands in a
    // readable batch give 0 and appear in the report.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // message begins with the usage text.
    EXPECT_EQ(r.err.rfind("usage: batch [-j <threads>] [--stop-after-failure] ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dest));
  }
  // Nothing to do is no failure.
  const RunResult empty = Tool({"batch", "-j", "2"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

}  // namespace
}  // namespace mivra::test
