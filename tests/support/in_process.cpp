/*
 * Fills a cmd::RunContext with the test's connector, streams, home and project root, runs
 * cmd::Execute on it and copies the status and both buffers into the result. Scoped objects change
 * the environment and the current folder, so both are restored on return.
 */
#include "support/in_process.hpp"

#include "cmd/root.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// Connections that cannot be made: a test that meant to reach a host gives
// its own connector.
core::http::Connector NoNetwork() {
  class Refused : public core::http::Transport {
   protected:
    Result<core::http::Response> Send(const Exchange& exchange) override {
      return Errorf("Get \"{}\": this test has no network", exchange.request.url);
    }
  };
  return [] { return std::make_unique<Refused>(); };
}

}  // namespace

core::provider::Workspace TestWorkspace(StringStream& out, std::string root,
                                        core::http::Connector connect) {
  return {connect ? std::move(connect) : NoNetwork(), &out, std::move(root)};
}

RunResult RunInProcess(const std::vector<std::string>& args, const InProcessOptions& options) {
  // The environment and the current folder belong to the whole process, so runs in parallel
  // threads would disturb each other.
  ScopedEnv env(options.env);
  ScopedWorkingDir folder(options.working_dir);
  CapturedStreams streams;
  cmd::RunContext ctx;
  ctx.Connect = options.connect ? options.connect : NoNetwork();
  ctx.Streams = streams.Streams();
  // An empty home leaves the context's own default in place.
  if (!options.home.empty()) ctx.Home = options.home;
  ctx.ProjectRoot = options.working_dir.empty() ? options.project_root : "";
  RunResult result;
  result.status = cmd::Execute(ctx, args);
  result.out = streams.out.Text();
  result.err = streams.err.Text();
  return result;
}

}  // namespace mivra::test
