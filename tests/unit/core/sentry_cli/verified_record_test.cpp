/*
 * Checks the note that lets VerifyExecutable skip hashing a file it has already checked. A note
 * holds the path, the digest and the file's identity, meaning device, file number, size and two
 * timestamps, and it counts only if all of them fit. The tests write notes directly through
 * RecordVerified or edit their JSON, then call VerifyExecutable and see whether the file survives.
 * A file with wrong content can survive only through its note, which makes trust in the note
 * visible.
 */
#include "core/sentry_cli/verified_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/sentry_cli/checked_download.hpp"
#include "support/file_clock.hpp"
#include "support/sentry_support.hpp"
#include "support/test_support.hpp"

namespace mivra::core::sentry_cli {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using platform::GetFileIdentity;
using test::TempDirTest;
using test::WriteFileOrDie;

// The file name gets a leading dot and the ending .verified, while the folder part is kept. A bare
// name stays relative, and a file directly under the root keeps its single slash.
TEST(VerifiedRecordPath, IsAHiddenFileBesideTheExecutable) {
  EXPECT_EQ(VerifiedRecordPath("/h/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Linux-x86_64"),
            "/h/.mivra/oss/sentry-cli/2.31.2/.sentry-cli-Linux-x86_64.verified");
  EXPECT_EQ(VerifiedRecordPath("sentry-cli"), ".sentry-cli.verified");
  EXPECT_EQ(VerifiedRecordPath("/sentry-cli"), "/.sentry-cli.verified");
}

// Keeps an unaltered copy under the name genuine, because the checks delete a refused tool and
// each test needs a fresh one.
class VerifiedRecordTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("genuine", "#!/bin/sh\necho pretend tool\n");
    sha256_ = test::Sha256FileHex(Path("genuine"));
    tool_ = Path("tool");
    note_ = Path(".tool.verified");
  }

  // Reads the identity from disk on each call, so it follows later changes to the tool. A failure
  // is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and
  // an empty identity comes back.
  FileIdentity Identity() const {
    auto id = GetFileIdentity(tool_);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? *id : FileIdentity{};
  }

  std::string sha256_;
  std::string tool_;
  std::string note_;
};

TEST_F(VerifiedRecordTest, AnIntactFileIsNotedOwnerOnlyForItsPathDigestAndIdentity) {
  Write("tool", Read("genuine"));
  ASSERT_FALSE(IsRecordedAsVerified(tool_, sha256_, Identity()));
  const Status st = VerifyExecutable(tool_, sha256_);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(test::FileMode(note_), 0600);
  EXPECT_TRUE(IsRecordedAsVerified(tool_, sha256_, Identity()));
  // Has the length of a real digest but another value, so the refusal comes from the comparison
  // and not from the format.
  EXPECT_FALSE(IsRecordedAsVerified(tool_, std::string(64, '0'), Identity()));

  // An altered file is refused and its note goes with it.
  Write("tool", Read("genuine") + "# appended\n");
  ASSERT_FALSE(VerifyExecutable(tool_, sha256_).ok());
  EXPECT_FALSE(Exists("tool"));
  EXPECT_FALSE(Exists(".tool.verified"));
}

// Notes of every kind over a file whose content does NOT match the digest:
// only the exact note is trusted (the file is not read); any other sends the
// file to the digest check, which refuses and removes it.
TEST_F(VerifiedRecordTest, OnlyANoteForThisPathDigestAndIdentityIsTrusted) {
  // Builds a step that writes a note with one detail of the identity changed. The identity is read
  // when the step runs, not when the table is built, because each round writes the tool anew. The
  // change is captured by copy, as the step outlives this call.
  auto with = [&](const std::function<void(FileIdentity&)>& change) {
    return [this, change] {
      FileIdentity id = Identity();
      change(id);
      ASSERT_TRUE(RecordVerified(tool_, sha256_, id).ok());
    };
  };
  // Starts from a valid note and alters its JSON, which reaches forms that RecordVerified itself
  // would not write.
  auto edited = [&](const std::function<void(nlohmann::json&)>& change) {
    return [this, change] {
      ASSERT_TRUE(RecordVerified(tool_, sha256_, Identity()).ok());
      nlohmann::json note = nlohmann::json::parse(Read(".tool.verified"));
      change(note);
      Write(".tool.verified", note.dump());
    };
  };
  struct Case {
    std::string what;
    std::function<void()> make_note;
    bool trusted;
  };
  const Case cases[] = {
      {"the exact note", with([](FileIdentity&) {}), true},
      {"no note", [] {}, false},
      {"a note for another path",
       [this] {
         fs::create_directories(Path("elsewhere"));
         WriteFileOrDie(Path("elsewhere/tool"), Read("tool"));
         // The note gets the digest and identity of the real tool, so after it is moved into place
         // the path inside it is the only thing that differs.
         ASSERT_TRUE(RecordVerified(Path("elsewhere/tool"), sha256_, Identity()).ok());
         WriteFileOrDie(note_, Read("elsewhere/.tool.verified"));
       },
       false},
      {"a note for another digest",
       [this] { ASSERT_TRUE(RecordVerified(tool_, std::string(64, 'a'), Identity()).ok()); },
       false},
      {"another device", with([](FileIdentity& id) { id.device += 1; }), false},
      {"another file number", with([](FileIdentity& id) { id.file += 1; }), false},
      {"another size", with([](FileIdentity& id) { id.size += 1; }), false},
      {"another write time", with([](FileIdentity& id) { id.modified_ns += 1; }), false},
      {"another status-change time", with([](FileIdentity& id) { id.changed_ns += 1; }), false},
      {"a field missing", edited([](nlohmann::json& n) { n.erase("changed_ns"); }), false},
      {"a field more", edited([](nlohmann::json& n) { n["trusted"] = true; }), false},
      {"a number given as text",
       edited([](nlohmann::json& n) { n["size"] = std::to_string(n["size"].get<uint64_t>()); }),
       false},
      {"not JSON", [this] { WriteFileOrDie(note_, "{\"path\":"); }, false},
      {"a folder", [this] { fs::create_directories(note_); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The last case leaves a folder in place of the note, so a plain file removal would not do.
    // The error code keeps an absent note from throwing.
    fs::remove_all(note_, ec);
    // The content must be in place before the note is made, because writing it afterwards would
    // change the timestamps and spoil even the exact note.
    Write("tool", "#!/bin/sh\necho not the tool\n");
    c.make_note();
    const Status st = VerifyExecutable(tool_, sha256_);
    EXPECT_EQ(st.ok(), c.trusted) << (st.ok() ? "" : st.error().Message());
    // The file stays exactly when the note was trusted; otherwise it was hashed, found wrong and
    // deleted.
    EXPECT_EQ(Exists("tool"), c.trusted);
    if (!st.ok()) {
      EXPECT_NE(st.error().Message().find("does not match its expected SHA-256 digest"),
                std::string::npos)
          << st.error().Message();
    }
  }
}

TEST_F(VerifiedRecordTest, AFileChangedAfterItWasNotedIsHashedAgain) {
  struct Case {
    std::string what;
    std::function<void()> alter;
  };
  const Case cases[] = {
      {"rewritten in place with the same size and write time",
       [this] {
         struct stat st {};
         ASSERT_EQ(stat(tool_.c_str(), &st), 0);
         std::string bytes = Read("tool");
         // Flips the lowest bit of the last character before the newline, so "tool" becomes "toom"
         // and the size stays the same.
         bytes[bytes.size() - 2] ^= 0x01;
         WriteFileOrDie(tool_, bytes);
         // Puts the old access and write times back. The status-change time cannot be set this way
         // and moves forward, so it alone gives the rewrite away.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, tool_.c_str(), times, 0), 0);
       }},
      {"replaced by another file of the same size",
       [this] {
         std::string bytes = Read("tool");
         bytes[0] = '!';
         WriteFileOrDie(tool_ + ".new", bytes);
         // The rename puts a different file under the same name, so the file number changes
         // although the size does not.
         fs::rename(tool_ + ".new", tool_);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("tool", Read("genuine"));
    ASSERT_TRUE(VerifyExecutable(tool_, sha256_).ok());
    ASSERT_TRUE(IsRecordedAsVerified(tool_, sha256_, Identity()));
    // File timestamps advance in coarse steps. Without the wait, the change could fall into the
    // same step as the note and leave the status-change time equal.
    ASSERT_TRUE(test::WaitForFileClockToPass(dir_, Identity().changed_ns));
    c.alter();
    // Guards the test itself: with another size the note would be rejected for that reason, and
    // the timestamps and file number would go untested.
    ASSERT_EQ(Identity().size, Read("genuine").size());
    const Status st = VerifyExecutable(tool_, sha256_);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().Message().find("does not match its expected SHA-256 digest"),
              std::string::npos);
    EXPECT_FALSE(Exists("tool"));
  }
}

}  // namespace
}  // namespace mivra::core::sentry_cli
