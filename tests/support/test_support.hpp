#pragma once
// Shared test helpers: a temporary folder per test, running the built mivra
// as a process, and a local HTTP(S) server with a test CA.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sample_service/https_server.hpp"
#include "sample_service/process.hpp"
#include "sample_service/tls.hpp"
#include "support/scoped_env.hpp"

namespace mivra::test {

// Gives each test its own temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Sets (nullopt: unsets) an environment variable until the test ends; the
  // changes are undone latest first.
  void SetEnv(const std::string& name, std::optional<std::string> value);
  std::string dir_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Makes `folder` the working directory for one scope and restores the one
// before afterwards; an empty `folder` changes nothing.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& folder);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::string old_;
};

// A TempDirTest whose folder is the working directory while the test runs
// (a test may move to another folder; the one before the test comes back).
class WorkingDirTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::optional<ScopedWorkingDir> cwd_;
};

// Running programs and small file helpers are the sample service's own.
using sample_service::RunCommand;
using sample_service::RunOptions;
using sample_service::RunResult;
// Whether `name` is an executable on PATH: what a test needs of a tool.
using sample_service::OnPath;

// Runs the built mivra binary.
RunResult RunMivra(const std::vector<std::string>& args, const RunOptions& options = {});
std::string MivraBinary();
// The sample build service, the manual-page writer and the build tree
// these tests belong to.
std::string SampleServiceBinary();
std::string ManpageBinary();
std::string BuildDir();

// Reads a whole file ("" when missing).
using sample_service::ReadFileOrEmpty;
using sample_service::WriteFileOrDie;
// Octal permission bits of a path, or -1.
int FileMode(const std::string& path);
// The names in a folder, sorted (empty when it cannot be read).
std::vector<std::string> ListDir(const std::string& dir);

// A folder kept in the build tree's test cache (made once for all test
// processes): `name` when `usable` says so, else made anew by `make` in a
// temporary folder beside it and renamed into place, under a lock, so
// processes starting side by side make it once and never see a half-made
// folder. Throws when `make` does.
std::string CachedFolder(const std::string& name,
                         const std::function<void(const std::string&)>& make,
                         const std::function<bool(const std::string&)>& usable);

// The folder a bash script (run with "set -euo pipefail" inside it) leaves
// behind, made once per script text for all test processes (CachedFolder):
// for fixtures that slow tools (keytool, apksigner) make. Read it, never
// change it. Throws with the script's error output when it fails.
std::string CachedScriptFolder(const std::string& script);

// An exclusive lock on a file (flock), as a second mivra would take the
// profile lock: taken by Take(), given up when this goes.
class HeldFileLock {
 public:
  explicit HeldFileLock(const std::string& path);
  ~HeldFileLock();
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  // Whether the lock was free and is now held here.
  bool Take();

 private:
  int fd_;
};

// A certificate authority and a server certificate for 127.0.0.1/localhost,
// made with the openssl command once for all test processes (CachedFolder).
using TestCA = sample_service::CertificateAuthority;
const TestCA& GetTestCA();

// A local HTTP(S) server answering from a route table (see
// tools/sample_service/https_server.py), with the test CA's certificate.
class TestServer : public sample_service::HttpsServer {
 public:
  using Route = sample_service::Route;
  explicit TestServer(bool tls = true);
};

}  // namespace mivra::test
