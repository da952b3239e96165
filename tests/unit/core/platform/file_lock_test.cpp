/*
 * Exercises a lock held on a file: timing out, handing over between threads, release when the
 * holding process dies, and errors from opening the file. Ownership lives in the FileLock object,
 * so the tests release a lock by moving it into a local that goes out of scope. A zero wait serves
 * as a probe of whether the lock is free at that moment.
 */
#include "core/platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::core::platform {
namespace {

using namespace std::chrono_literals;

class FileLockTest : public test::TempDirTest {
 protected:
  std::string LockPath() const { return Path("profiles.lock"); }
};

TEST_F(FileLockTest, ASecondHolderWaitsOnlySoLongAndTheFileIsKept) {
  auto first = FileLock::Acquire(LockPath(), 0ms);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(test::FileMode(LockPath()), 0600);

  // Another open of the same file is another holder, as in another process.
  auto second = FileLock::Acquire(LockPath(), 120ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "timed out after 120 ms waiting for the lock file " +
                                          LockPath() + ": another process still holds it");

  { FileLock released = std::move(*first); }
  // The block above moved the lock into a local whose destruction released it, so even a zero wait
  // succeeds. The file stays behind, still empty.
  auto third = FileLock::Acquire(LockPath(), 0ms);
  EXPECT_TRUE(third.ok()) << third.error().Message();
  EXPECT_TRUE(std::filesystem::exists(LockPath()));
  EXPECT_EQ(Read("profiles.lock"), "");
}

TEST_F(FileLockTest, AWaitingHolderGetsTheLockOnceItIsReleased) {
  auto first = FileLock::Acquire(LockPath(), 0ms);
  ASSERT_TRUE(first.ok());
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(150ms);
    // Set before the lock is let go. In the other order the main thread could acquire the lock and
    // still read false.
    released = true;
    FileLock gone = std::move(*first);
  });
  auto second = FileLock::Acquire(LockPath(), 60s);
  // Read before the join; afterwards the flag would be true even if the lock had been granted too
  // early.
  const bool was_released = released;
  // Joined ahead of the assertions, because a failing ASSERT returns and destroying a joinable
  // std::thread terminates the program.
  holder.join();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_TRUE(was_released);
}

TEST_F(FileLockTest, AHolderKilledWithSigkillLeavesNoLockBehind) {
  // Real bash and flock(1) take the lock on a descriptor that `sleep` then
  // inherits: one process holds it.
  Write("profiles.lock", "");
  test::ChildOptions options;
  // With `bash -c`, the first argument after the script becomes $0, here the lock path. The final
  // exec replaces bash with sleep in the same process, so the signal below hits the process that
  // holds descriptor 9.
  options.argv = {"bash", "-c", "exec 9<\"$0\" && flock 9 && exec sleep 600", LockPath()};
  test::Child holder(options);
  ASSERT_TRUE(holder.started()) << holder.Err();
  // The child needs time to take the lock, so this polls until a probe fails. A probe that
  // succeeds is a temporary and frees the lock again at once.
  ASSERT_TRUE(test::WaitUntil([&] { return !FileLock::Acquire(LockPath(), 0ms).ok(); }, 20s));
  holder.Signal(SIGKILL);
  // The signal takes effect asynchronously; the lock is gone only once the dying process has had
  // its descriptors closed.
  holder.Wait();
  auto lock = FileLock::Acquire(LockPath(), 0ms);
  EXPECT_TRUE(lock.ok()) << lock.error().Message();
}

TEST_F(FileLockTest, ProblemsWithTheLockFileAreTheFileSystemsErrors) {
  auto missing = FileLock::Acquire(Path("no-folder/x.lock"), 0ms);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open " + Path("no-folder/x.lock") + ": no such file or directory");

  // A link standing at the lock file's name is not followed.
  std::filesystem::create_symlink(Path("elsewhere"), Path("linked.lock"));
  auto linked = FileLock::Acquire(Path("linked.lock"), 0ms);
  ASSERT_FALSE(linked.ok());
  // rfind with position 0 is a prefix test, leaving the system's own wording open.
  EXPECT_EQ(linked.error().Message().rfind("open " + Path("linked.lock") + ": ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
}

TEST(DescribeWait, WholeSecondsFractionsAndMilliseconds) {
  struct Case {
    std::chrono::milliseconds wait;
    const char* text;
  };
  for (const Case& c :
       {Case{10s, "10 s"}, Case{1500ms, "1.5 s"}, Case{250ms, "250 ms"}, Case{0ms, "0 ms"}}) {
    EXPECT_EQ(DescribeWait(c.wait), c.text);
  }
}

}  // namespace
}  // namespace mivra::core::platform
