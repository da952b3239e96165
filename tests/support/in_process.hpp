#pragma once
// Running mivra's commands in the test process, as main runs them but with
// the test's own surroundings: an in-process web (FakeWeb) instead of the
// network, buffers instead of the standard streams, and a temporary home and
// project folder. Environment variables the run reads are set for the run
// alone (ScopedEnv).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/transport.hpp"
#include "core/platform/console.hpp"
#include "core/provider/workspace.hpp"
#include "support/test_support.hpp"

namespace mivra::test {

// A TextStream that keeps what is written.
class StringStream : public core::platform::TextStream {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// Standard output and error of code run in the test, kept.
struct CapturedStreams {
  StringStream out;
  StringStream err;
  core::platform::Streams Streams() { return {out, err}; }
};

// A workspace for a back end run in the test: its lines into `out`, the
// project at `root` ("" the current folder), connections through `connect`
// (a connector that refuses to connect when none is given).
core::provider::Workspace TestWorkspace(StringStream& out, std::string root = "",
                                        core::http::Connector connect = {});

struct InProcessOptions {
  core::http::Connector connect;  // none: every connection fails
  std::string home;               // "": no home folder can be determined
  std::string project_root;       // the project the commands work on
  // When set, the run's current folder (restored afterwards), as for a
  // command line with relative paths; the project root is then "", as in
  // the real program.
  std::string working_dir;
  // Changes of the environment for the run (nullopt unsets).
  std::map<std::string, std::optional<std::string>> env;
};

// Runs `mivra <args>` in this process. The status is what main would return
// (interruptions aside); out and err are what the run printed.
RunResult RunInProcess(const std::vector<std::string>& args, const InProcessOptions& options);

}  // namespace mivra::test
