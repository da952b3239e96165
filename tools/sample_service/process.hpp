#pragma once
// Running helper programs (openssl, keytool, python3) and small file helpers
// for the sample build service and the tests that share its code.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mivra::sample_service {

struct RunResult {
  int status = -1;  // exit status, 128 + signal for a killed child
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                                        // empty: current
  std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
  bool clean_env = false;                                 // start from PATH, TMPDIR and LANG only
};

// Runs a program (looked up on PATH) with standard input from /dev/null and
// collects its exit status and both output streams.
RunResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options = {});

// Whether `name` is an executable on PATH.
bool OnPath(const std::string& name);

// Reads a whole file ("" when missing).
std::string ReadFileOrEmpty(const std::string& path);
// Writes a whole file; throws std::runtime_error on failure.
void WriteFileOrDie(const std::string& path, const std::string& content);
// Writes a file with `mode` through a temporary file renamed into place, so a
// reader never sees half of it; throws on failure.
void WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode);

// A new folder "<parent>/<prefix>XXXXXX" (mode 0700); throws on failure.
std::string MakeTempDir(const std::string& prefix, const std::string& parent = "");

}  // namespace mivra::sample_service
