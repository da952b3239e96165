/*
 * Builds the command that prints the build details, with the OpenSSL version as an extra line on
 * request.
 */
#include "core/version/version.hpp"

#include "cmd/root.hpp"

namespace mivra::cmd {

std::unique_ptr<Command> NewVersionCommand(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("version");
  cmd->short_text = "Show the mivra version information.";
  cmd->no_flags_in_use_line = true;
  cmd->persistent_pre_run = EmptyHook();
  // Extra words change nothing about what version prints: they are ignored.
  cmd->takes_words = true;
  cmd->prints_only = true;
  cmd->AddSwitch("verbose", 0, "Also show the version of the OpenSSL library linked in");
  // Holds the context by reference, so the RunContext must outlive the command. The switch is read
  // when the handler runs, not when the command is built.
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    namespace v = core::version;
    ctx.Streams.Out().Print(
        "Mivra:\n"
        "  Version:     {}\n"
        "  Compiler:    {} {}\n"
        "  Built:       {}\n"
        "  Git commit:  {}\n"
        "  OS/Arch:     {}/{}\n",
        v::Version, v::CompilerName(), v::CompilerVersion(), v::BuildDate, v::GitCommit, v::OS(),
        v::Arch());
    // Printed after the fixed block, which stays the same with or without the switch.
    if (self.GetSwitch("verbose"))
      ctx.Streams.Out().Print("  OpenSSL:     {}\n", v::OpenSSLVersion());
    return Ok();
  };
  return cmd;
}

}  // namespace mivra::cmd
