#pragma once
// The mivra command tree.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/command.hpp"
#include "core/config/config.hpp"

namespace mivra::cmd {

// One per run, shared by every command constructor and handler.
struct RunContext {
  // Cancellation context: nothing consults it; kept for handlers that may.
  struct Context {
  } Ctx;
  // The loaded profile: set by the android and ios groups' hook.
  std::optional<core::config::Config> Cfg;
  // The global --profile/-p value.
  std::string Profile;
};

using cli::Command;

// Builds the tree and runs it on the arguments; gives back the exit status.
int Execute(RunContext& ctx, const std::vector<std::string>& args);

std::unique_ptr<Command> NewRootCommand(RunContext& ctx);
std::unique_ptr<Command> NewVersionCommand(RunContext& ctx);
std::unique_ptr<Command> NewConfigureCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidCommand(RunContext& ctx);
std::unique_ptr<Command> NewAndroidInitCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidSetupCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidBuildCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidListDistrosCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidGenVariantCmd(RunContext& ctx);
std::unique_ptr<Command> NewAndroidGetVariantCmd(RunContext& ctx);
std::unique_ptr<Command> NewUploadSymbolCmd(RunContext& ctx);
std::unique_ptr<Command> NewIOSCommand(RunContext& ctx);
std::unique_ptr<Command> NewIOSInitCmd(RunContext& ctx);
std::unique_ptr<Command> NewIOSSetupCmd(RunContext& ctx);

// The profile-loading hook of the android and ios groups.
cli::Hook ConfigPreRun(RunContext& ctx);

// Gives a command its help layout: the group template when it already has
// subcommands, otherwise the layout it would use now (the default one).
void setHelpTemplate(Command& cmd);

// A hook that does nothing: the command loads no profile.
cli::Hook EmptyHook();

// The checks of `init --data-dir`: not empty, and not a missing directory
// (any other answer to the query lets init go on).
Status CheckInitDataDir(const std::string& data_dir);

// The data directory of setup and build: the option, else MIVRA_DATA_DIR.
std::string ResolveDataDir(const std::string& option_value);

}  // namespace mivra::cmd
