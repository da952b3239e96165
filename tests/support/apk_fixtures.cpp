/*
 * Builds signed APKs with python3, keytool and apksigner, keeps them on disk for later test
 * processes, and reads, edits and verifies APK bytes. GetSignedApks and GetLargeSignedApk hand out
 * pointers into function-local statics, which stay valid until the process ends; when a tool is
 * missing or fails they return nullptr and a reason. ParseApkTail finds the records at the end of
 * a ZIP, and WithSigningBlock and WithComment use its offsets to return a changed copy, leaving
 * their input alone. ApksignerVerify is the one-file form of ApksignerVerifyAll, which passes each
 * APK's minimum SDK on to the verifier.
 */
#include "support/apk_fixtures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/test_support.hpp"

namespace mivra::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStorePass = "mivra-test-store";
constexpr const char* kMagic = "APK Sig Block 42";

// Reads n bytes as a little-endian number, starting at the last one so that the first ends up
// lowest: 50 4b 05 06 gives 0x06054b50. Without the unsigned char cast a byte of 0x80 or more
// could be sign-extended over the higher bits. There is no bounds check, so at + n must not pass
// the end of b.
uint64_t Le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Appends the low n bytes of v, lowest first: 0x1234 with n = 2 adds 34 12. Higher bytes are
// dropped.
void PutLe(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Overwrites in place, so the length of b and offsets computed earlier stay valid.
void SetLe(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// GetSignedApks takes an empty `error` as success, so every failure in Build has to leave a text
// there.
struct Fixtures {
  std::string error;
  SignedApks apks;
};

// Needs test.p12 and unsigned.apk in `dir`. The output is a separate file, so each call starts
// from the same unsigned bytes. v4 is switched off because its signature would go into a file of
// its own beside the APK.
std::string Sign(const std::string& dir, const std::string& name, int min_sdk, bool v1, bool v2,
                 bool v3) {
  const std::string out = dir + "/" + name;
  auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  const RunResult r = RunCommand(
      {"apksigner", "sign", "--ks", dir + "/test.p12", "--ks-pass",
       std::string("pass:") + kStorePass, "--min-sdk-version", std::to_string(min_sdk),
       "--v1-signing-enabled", flag(v1), "--v2-signing-enabled", flag(v2), "--v3-signing-enabled",
       flag(v3), "--v4-signing-enabled", "false", "--out", out, dir + "/unsigned.apk"});
  if (r.status != 0) throw std::runtime_error("apksigner sign failed: " + r.err + r.out);
  return out;
}

// The ZIP and the keystore have to exist before the first Sign, which reads both. A failing tool
// throws, and Build then removes the folder.
void MakeApks(const std::string& dir) {
  // A ZIP laid out like an APK: manifest, code and a compressed resource.
  const std::string zip_script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr(zipfile.ZipInfo('AndroidManifest.xml', (2024, 1, 1, 0, 0, 0)),\n"
      "               '<manifest package=\"com.example.game\"/>\\n')\n"
      "    z.writestr(zipfile.ZipInfo('classes.dex', (2024, 1, 1, 0, 0, 0)), b'dex\\n035\\0' * "
      "64)\n"
      "    info = zipfile.ZipInfo('res/raw/level.txt', (2024, 1, 1, 0, 0, 0))\n"
      "    info.compress_type = zipfile.ZIP_DEFLATED\n"
      "    z.writestr(info, 'level data\\n' * 200)\n";
  RunResult r = RunCommand({"python3", "-c", zip_script, dir + "/unsigned.apk"});
  if (r.status != 0) throw std::runtime_error("cannot write the test ZIP: " + r.err);
  // The key gets the store's password, which is why Sign passes only --ks-pass.
  r = RunCommand({"keytool",    "-genkeypair",   "-keystore",  dir + "/test.p12",
                  "-storetype", "PKCS12",        "-storepass", kStorePass,
                  "-keypass",   kStorePass,      "-alias",     "game",
                  "-keyalg",    "RSA",           "-keysize",   "2048",
                  "-dname",     "CN=mivra test", "-validity",  "3650"});
  if (r.status != 0) throw std::runtime_error("keytool failed: " + r.err + r.out);
  // Android knows v2 from API level 24 and v3 from 28, so an APK without a JAR signature needs a
  // minimum at least that high to verify. Those with v1 can go down to 14. Build repeats these
  // numbers in its TestApk records, and the two must agree.
  Sign(dir, "v1.apk", 14, true, false, false);
  Sign(dir, "v2.apk", 24, false, true, false);
  Sign(dir, "v3.apk", 28, false, false, true);
  Sign(dir, "v123.apk", 14, true, true, true);
}

// Signing takes seconds, and every test runs in a process of its own, so the
// APKs are made once per build tree (beside the mivra binary) under a lock.
void Build(Fixtures& f) {
  // javac plays no part in signing, but ApksignerVerifyAll compiles its class with it, so a test
  // that gets APKs can also have them verified.
  for (const char* tool : {"java", "keytool", "apksigner", "javac", "python3"}) {
    if (!OnPath(tool)) {
      f.error = std::string(tool) + " is not on PATH";
      return;
    }
  }
  const fs::path base = fs::path(MivraBinary()).parent_path() / "test-fixtures";
  const std::string dir = (base / "signed-apks-1").string();
  try {
    fs::create_directories(base);
    // The lock file lies beside the fixture folder, not in it, because the folder may be removed
    // and replaced while the lock is held. O_CLOEXEC keeps the tools run below from inheriting the
    // descriptor and holding the lock after it is closed here.
    const int lock = open((base / "signed-apks.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir);
    // Closing the descriptor releases the lock, also when an exception leaves the block.
    struct Unlock {
      int fd;
      ~Unlock() { close(fd); }
    } unlock{lock};
    // Checked under the lock, so a process that waited for another one's build finds the marker
    // and skips the work.
    if (!fs::exists(dir + "/complete")) {
      std::string temp = dir + ".XXXXXX";
      if (mkdtemp(temp.data()) == nullptr) throw std::runtime_error("cannot create " + temp);
      try {
        MakeApks(temp);
        // The marker is written last and the folder gets its final name only afterwards, so a
        // folder with the marker holds every APK. The temporary folder is a sibling of `dir`,
        // which lets the rename stay within one file system.
        WriteFileOrDie(temp + "/complete", "");
        std::error_code ec;
        // A folder without the marker may be left over, and rename cannot replace a directory that
        // has contents. An error here is ignored, since the rename would then throw.
        fs::remove_all(dir, ec);
        fs::rename(temp, dir);
      } catch (...) {
        // The error_code form does not throw, so a failed cleanup cannot hide the exception being
        // rethrown.
        std::error_code ec;
        fs::remove_all(temp, ec);
        throw;
      }
    }
  } catch (const std::exception& e) {
    f.error = e.what();
    return;
  }
  f.apks.unsigned_apk = {dir + "/unsigned.apk", 14, {}};
  f.apks.v1 = {dir + "/v1.apk", 14, {"v1"}};
  f.apks.v2 = {dir + "/v2.apk", 24, {"v2"}};
  f.apks.v3 = {dir + "/v3.apk", 28, {"v3"}};
  f.apks.v123 = {dir + "/v123.apk", 14, {"v1", "v2", "v3"}};
}

// Writes an unsigned ZIP of $SIZE bytes by hand, so that a stored entry of
// gigabytes is a hole of the file ($KIND "sparse") rather than bytes written
// (or random bytes, "random"); then signs it (v2 and v3) and makes the zeros
// the signed copy holds a hole again.
constexpr const char* kLargeApkScript = R"SH(
python3 - unsigned.apk "$SIZE" "$KIND" <<'PY'
import os, struct, sys, zlib
path, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
entries = []
with open(path, "wb") as f:
    def local(name, length, crc):
        entries.append((name, crc, length, f.tell()))
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0x21, crc, length, length,
                            len(name), 0) + name)
    manifest = b'<manifest package="com.example.game"/>\n'
    local(b"AndroidManifest.xml", len(manifest), zlib.crc32(manifest))
    f.write(manifest)
    fill = max(0, size - 4096)
    chunk, crc, left = bytes(1 << 20), 0, fill
    if kind == "sparse":
        while left > 0:
            crc = zlib.crc32(chunk[:min(left, len(chunk))], crc)
            left -= min(left, len(chunk))
        local(b"assets/data.bin", fill, crc)
        f.seek(fill, os.SEEK_CUR)
    else:
        data = os.urandom(fill)
        local(b"assets/data.bin", fill, zlib.crc32(data))
        f.write(data)
    cd = f.tell()
    for name, crc, length, offset in entries:
        f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0x21, crc, length,
                            length, len(name), 0, 0, 0, 0, 0, offset) + name)
    f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries),
                        f.tell() - cd, cd, 0))
PY
keytool -genkeypair -keystore test.p12 -storetype PKCS12 -storepass mivra-test-store \
  -keypass mivra-test-store -alias game -keyalg RSA -keysize 2048 -dname "CN=mivra test" \
  -validity 3650 >/dev/null 2>&1
apksigner sign --ks test.p12 --ks-pass pass:mivra-test-store --min-sdk-version 24 \
  --v1-signing-enabled false --v2-signing-enabled true --v3-signing-enabled true \
  --v4-signing-enabled false --out app.apk unsigned.apk
rm unsigned.apk
if [ "$KIND" = sparse ]; then fallocate --dig-holes app.apk; fi
)SH";

// Where Debian's apksigner package keeps the tool (its manifest names the
// apksig library beside it).
constexpr const char* kApksignerJar = "/usr/share/java/apksigner.jar";

// Verifies each file named by the arguments (pairs of minimum SDK and path)
// as `apksigner verify --min-sdk-version N` does.
constexpr const char* kVerifyApksJava = R"JAVA(import com.android.apksig.ApkVerifier;
import java.io.File;

public final class VerifyApks {
  public static void main(String[] args) {
    for (int i = 0; i + 1 < args.length; i += 2) {
      try {
        ApkVerifier.Result r = new ApkVerifier.Builder(new File(args[i + 1]))
            .setMinCheckedPlatformVersion(Integer.parseInt(args[i])).build().verify();
        System.out.println("APK " + r.isVerified() + " " + r.isVerifiedUsingV1Scheme() + " "
            + r.isVerifiedUsingV2Scheme() + " " + r.isVerifiedUsingV3Scheme());
        for (ApkVerifier.IssueWithParams e : r.getErrors()) System.out.println("  ERROR: " + e);
        for (ApkVerifier.Result.V1SchemeSignerInfo s : r.getV1SchemeSigners())
          for (ApkVerifier.IssueWithParams e : s.getErrors()) System.out.println("  ERROR: v1 " + e);
        for (ApkVerifier.Result.V2SchemeSignerInfo s : r.getV2SchemeSigners())
          for (ApkVerifier.IssueWithParams e : s.getErrors()) System.out.println("  ERROR: v2 " + e);
        for (ApkVerifier.Result.V3SchemeSignerInfo s : r.getV3SchemeSigners())
          for (ApkVerifier.IssueWithParams e : s.getErrors()) System.out.println("  ERROR: v3 " + e);
        for (ApkVerifier.IssueWithParams w : r.getWarnings()) System.out.println("  WARNING: " + w);
      } catch (Exception e) {
        System.out.println("APK false false false false");
        System.out.println("  " + e);
      }
    }
  }
}
)JAVA";

}  // namespace

// Remembers each APK by size and kind. Nodes of a std::map do not move, so pointers given out
// earlier survive later insertions.
const TestApk* GetLargeSignedApk(uint64_t size, bool sparse, std::string* reason) {
  static std::map<std::pair<uint64_t, bool>, TestApk> made;
  if (auto at = made.find({size, sparse}); at != made.end()) return &at->second;
  for (const char* tool : {"java", "keytool", "apksigner", "javac", "python3", "fallocate"}) {
    if (!OnPath(tool)) {
      if (reason)
        *reason = std::string("a large signed APK cannot be made: ") + tool + " is not on PATH";
      return nullptr;
    }
  }
  try {
    // The values go in front of the script as shell variables, so each size and kind gives a
    // different script text. For 2.5 GiB the script makes the stored entry 2684354560 - 4096 =
    // 2684350464 bytes long; the final file is therefore near `size`, not equal to it.
    const std::string script = "SIZE=" + std::to_string(size) +
                               " KIND=" + (sparse ? "sparse" : "random") + "\n" + kLargeApkScript;
    const std::string dir = CachedScriptFolder(script);
    // Inserted only once the folder exists, so a failed attempt is not remembered and the next
    // call tries again. The 24 repeats the script's --min-sdk-version.
    return &made.emplace(std::make_pair(size, sparse), TestApk{dir + "/app.apk", 24, {"v2", "v3"}})
                .first->second;
  } catch (const std::exception& e) {
    if (reason) *reason = std::string("a large signed APK cannot be made: ") + e.what();
    return nullptr;
  }
}

const SignedApks* GetSignedApks(std::string* reason) {
  static Fixtures fixtures;
  // Initialising a static runs Build once per process, even with several threads calling. Its
  // failure is kept too: later calls return the same reason without another try.
  static const bool built = (Build(fixtures), true);
  (void)built;
  if (!fixtures.error.empty()) {
    if (reason) *reason = "real APKs unavailable: " + fixtures.error;
    return nullptr;
  }
  return &fixtures.apks;
}

void WriteCountingJava(const std::string& bin_dir, const std::string& starts) {
  // `command -v` is built into the shell, hence bash. The path is looked up now, before a test
  // puts bin_dir on its PATH, so the script does not end up starting itself.
  const RunResult java = RunCommand({"bash", "-c", "command -v java"});
  if (java.status != 0) throw std::runtime_error("java is not on PATH");
  const std::string script = bin_dir + "/java";
  // `exec` replaces the shell with java, so the exit status, signals and memory use seen by the
  // caller are java's own. Both paths stand in single quotes and so must not contain one. Each
  // start adds one line, which CountedStarts counts.
  WriteFileOrDie(script, "#!/bin/sh\necho start >> '" + starts + "'\nexec '" +
                             java.out.substr(0, java.out.find('\n')) + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

size_t CountedStarts(const std::string& starts) {
  const std::string log = ReadFileOrEmpty(starts);
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

std::set<std::string> ApksignerVerify(const TestApk& apk, const std::string& path,
                                      std::string* output) {
  // front() is valid because ApksignerVerifyAll throws unless it has exactly one result per file.
  return ApksignerVerifyAll({{&apk, path}}, output).front();
}

std::vector<std::set<std::string>> ApksignerVerifyAll(const std::vector<ApkFile>& files,
                                                      std::string* output) {
  // apksigner's own verifier (the library apksigner.jar runs), called once
  // per file from a small class compiled once per build tree: the result is
  // apksigner verify's, without a Java start for each file.
  static const std::string classes =
      CachedScriptFolder("cat > VerifyApks.java <<'JAVA'\n" + std::string(kVerifyApksJava) +
                         "JAVA\njavac -cp " + kApksignerJar + " -d . VerifyApks.java\n");
  // A short run: the JIT's first tier and the serial collector start fastest.
  std::vector<std::string> argv{"java", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC"};
  // Turning UsePerfData off stops the JVM from leaving its hsperfdata file in the temporary
  // folder.
  argv.insert(argv.end(), {"-XX:-UsePerfData", "-cp", classes + ":" + kApksignerJar, "VerifyApks"});
  for (const ApkFile& f : files) {
    argv.push_back(std::to_string(f.apk->min_sdk));
    argv.push_back(f.path);
  }
  const RunResult r = RunCommand(argv);
  // Set before the count check below, so the caller has the verifier's text even when that check
  // throws.
  if (output) *output = r.out + r.err;
  // One line per file, "APK <verified> <v1> <v2> <v3>", each followed by
  // the verifier's errors and warnings, indented.
  std::vector<std::set<std::string>> schemes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Detail lines are printed with two leading spaces, so they are not taken for results.
    if (!line.starts_with("APK ")) continue;
    std::istringstream fields(line.substr(4));
    std::string verified;
    fields >> verified;
    // Added for failed files too, so that results keep the order of `files`. "APK true false true
    // true" gives {v2, v3}; a first field of false gives an empty set whatever the flags say.
    std::set<std::string>& names = schemes.emplace_back();
    for (const char* name : {"v1", "v2", "v3"}) {
      std::string flag;
      fields >> flag;
      if (verified == "true" && flag == "true") names.insert(name);
    }
  }
  if (schemes.size() != files.size()) {
    throw std::runtime_error("the APK verifier answered for " + std::to_string(schemes.size()) +
                             " of " + std::to_string(files.size()) + " files: " + r.err + r.out);
  }
  return schemes;
}

std::optional<ApkTail> ParseApkTail(const std::string& b) {
  // An end record without a comment is 22 bytes long.
  if (b.size() < 22) return std::nullopt;
  ApkTail t;
  bool found = false;
  // Searches backwards from the last possible position. The condition tests before it decrements,
  // so a file of 100 bytes is tried at 78 down to 0 and the unsigned index never wraps inside the
  // body.
  for (size_t i = b.size() - 22 + 1; i-- > 0;) {
    // The signature alone could also occur inside a comment, so the comment length must reach the
    // end of the file exactly: in 100 bytes a record at 68 needs a length of 100 - 22 - 68 = 10.
    if (Le(b, i, 4) == 0x06054b50 && Le(b, i + 20, 2) == b.size() - 22 - i) {
      t.eocd_offset = i;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  t.cd_size = static_cast<uint32_t>(Le(b, t.eocd_offset + 12, 4));
  t.cd_offset = static_cast<uint32_t>(Le(b, t.eocd_offset + 16, 4));
  t.comment = b.substr(t.eocd_offset + 22);
  // A signing block ends with its magic right before the central directory. The smallest one takes
  // 32 bytes: two size fields of 8 and the magic of 16.
  if (t.cd_offset >= 32 && b.compare(t.cd_offset - 16, 16, kMagic) == 0) {
    const uint64_t size = Le(b, t.cd_offset - 24, 8);
    t.has_block = true;
    // The stored size leaves out the first size field. An empty block stores 24, so with the
    // directory at 1000 it starts at 1000 - 24 - 8 = 968.
    t.block_offset = t.cd_offset - size - 8;
    t.block_size = size + 8;
    // When the two size fields disagree the whole parse fails, rather than reporting a ZIP without
    // a block.
    if (Le(b, t.block_offset, 8) != size) return std::nullopt;
    for (uint64_t at = t.block_offset + 8; at < t.cd_offset - 24;) {
      // The length covers the 4-byte ID and the value, but not itself: a value of 10 bytes has
      // length 14, and the next pair starts 22 bytes on.
      const uint64_t len = Le(b, at, 8);
      t.pairs.push_back({static_cast<uint32_t>(Le(b, at + 8, 4)), b.substr(at + 12, len - 4)});
      at += 8 + len;
    }
  }
  return t;
}

std::vector<uint32_t> PairIds(const ApkTail& tail) {
  std::vector<uint32_t> ids;
  for (const auto& p : tail.pairs) ids.push_back(p.id);
  return ids;
}

std::string WithSigningBlock(const std::string& bytes, const std::vector<BlockPair>& pairs) {
  const auto tail = ParseApkTail(bytes);
  if (!tail || !tail->has_block) throw std::runtime_error("no signing block to rebuild");
  std::string body;
  for (const auto& p : pairs) {
    PutLe(body, p.value.size() + 4, 8);
    PutLe(body, p.id, 4);
    body += p.value;
  }
  std::string block;
  // 24 is the second size field plus the magic. Both size fields must hold the same number, or
  // ParseApkTail rejects the result.
  PutLe(block, body.size() + 24, 8);
  block += body;
  PutLe(block, body.size() + 24, 8);
  block += kMagic;
  std::string out = bytes.substr(0, tail->block_offset) + block + bytes.substr(tail->cd_offset);
  const uint64_t new_cd = tail->block_offset + block.size();
  // The end record is taken to follow the central directory directly, and its offset field lies 16
  // bytes in. A directory at 10000 behind a block grown from 4096 to 8192 bytes moves to 14096;
  // with the old value, readers would look for it inside the block.
  SetLe(out, new_cd + tail->cd_size + 16, new_cd, 4);
  return out;
}

std::string WithComment(const std::string& bytes, const std::string& comment) {
  const auto tail = ParseApkTail(bytes);
  if (!tail) throw std::runtime_error("not a ZIP");
  // Keeps everything up to the 2-byte length field and drops the old comment. The comment comes
  // last, so no offset changes, but it must not exceed 65535 bytes.
  std::string out = bytes.substr(0, tail->eocd_offset + 20);
  PutLe(out, comment.size(), 2);
  return out + comment;
}

}  // namespace mivra::test
