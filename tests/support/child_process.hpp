#pragma once
// A program running in the background for a test: started with its own
// environment changes and working folder, its output going to files, waited
// for with a time limit and signalled.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mivra::test {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  std::string cwd;                // empty: the test's working folder
  // Changes on top of the test's environment (nullopt unsets), or the whole
  // environment with clean_env.
  std::map<std::string, std::optional<std::string>> env;
  bool clean_env = false;
  // Where standard output and error go: a file each by default (Out(),
  // Err()), both into Out() with merge_output, or /dev/null.
  bool discard_output = false;
  bool merge_output = false;
};

class Child {
 public:
  // Starts the program; started() tells whether that worked (why not: Err()).
  explicit Child(ChildOptions options);
  // A child still running is killed (SIGKILL) and waited for.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  bool Running();
  void Signal(int signal);

  // Waits until the child ends and gives back its status (the exit status,
  // or 128 + signal), or nullopt when `limit` passed first.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::minutes(2));
  // The status once it ended (after Wait() or Running() saw it end).
  std::optional<int> status() const { return status_; }

  std::string Out() const;
  std::string Err() const;

 private:
  bool Reap(bool block);

  ChildOptions options_;
  std::string output_dir_;
  int pid_ = -1;
  std::optional<int> status_;
  std::string spawn_error_;
};

// Checks `condition` every few milliseconds until it holds or `limit` passes;
// gives back whether it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::minutes(1));

// Waits until `path` exists (and, with `text`, holds it).
bool WaitForFile(const std::string& path, const std::string& text = "",
                 std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace mivra::test
