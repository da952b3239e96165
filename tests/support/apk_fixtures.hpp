#pragma once
// Real APKs for the channel tests: a small ZIP with an Android manifest,
// signed by Debian's apksigner with a keystore made by keytool, plus a reader
// of the records a channel lives in (EOCD, APK Signing Block, ZIP comment).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mivra::test {

struct TestApk {
  std::string path;
  int min_sdk = 0;                // passed to apksigner
  std::set<std::string> schemes;  // "v1", "v2", "v3"
};

// Made once per build tree, in "test-fixtures" beside the mivra binary, and
// shared by every test process: read them, never change them.
struct SignedApks {
  TestApk unsigned_apk;
  TestApk v1;    // JAR signing only
  TestApk v2;    // APK Signature Scheme v2 only
  TestApk v3;    // v3 only
  TestApk v123;  // v1, v2 and v3
};

// The APKs, or nullptr with `reason` telling which tool is missing or failed.
const SignedApks* GetSignedApks(std::string* reason);

// A real APK of about `size` bytes signed with v2 and v3 by apksigner: a
// manifest and one stored entry that fills the rest, of zeros kept as a
// hole of the file (`sparse`: it takes almost no disk, however large) or
// of random bytes (every block real, as a clone test needs). Made once per
// build tree and kept; nullptr with `reason` when a tool is missing or fails.
const TestApk* GetLargeSignedApk(uint64_t size, bool sparse, std::string* reason);

// Writes "<bin_dir>/java": the real java (found on PATH now) behind a
// script that adds a line to the file `starts` at each start, so a test
// can tell how often a run started java. Throws when there is no java.
void WriteCountingJava(const std::string& bin_dir, const std::string& starts);

// The number of starts WriteCountingJava's script noted in `starts`.
size_t CountedStarts(const std::string& starts);

// The schemes apksigner's verifier accepts for the file `path` made from
// `apk` (checked down to its minimum SDK): empty when verification fails.
// What the verifier reported goes to `output`.
std::set<std::string> ApksignerVerify(const TestApk& apk, const std::string& path,
                                      std::string* output = nullptr);

// The same for many files in one start of Java (a start costs about as much
// as verifying a small APK): the schemes of each, in order.
struct ApkFile {
  const TestApk* apk;
  std::string path;
};
std::vector<std::set<std::string>> ApksignerVerifyAll(const std::vector<ApkFile>& files,
                                                      std::string* output = nullptr);

struct BlockPair {
  uint32_t id = 0;
  std::string value;
  bool operator==(const BlockPair&) const = default;
};

inline constexpr uint32_t kV2Id = 0x7109871a;
inline constexpr uint32_t kV3Id = 0xf05368c0;
inline constexpr uint32_t kChannelId = 0x881155ff;
inline constexpr uint32_t kPaddingId = 0x42726577;

// The tail records of a ZIP file, read independently of the code under test.
struct ApkTail {
  uint64_t eocd_offset = 0;
  uint32_t cd_offset = 0;
  uint32_t cd_size = 0;
  std::string comment;
  bool has_block = false;
  uint64_t block_offset = 0;  // where its first size field starts
  uint64_t block_size = 0;    // the whole block, both size fields and magic included
  std::vector<BlockPair> pairs;
};
std::optional<ApkTail> ParseApkTail(const std::string& bytes);

std::vector<uint32_t> PairIds(const ApkTail& tail);

// `bytes` with its signing block rebuilt from `pairs` exactly as given (no
// padding added) and the EOCD's central-directory offset moved to match.
std::string WithSigningBlock(const std::string& bytes, const std::vector<BlockPair>& pairs);

// `bytes` with its ZIP comment replaced.
std::string WithComment(const std::string& bytes, const std::string& comment);

}  // namespace mivra::test
