#pragma once
// The mivra command tree.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/command.hpp"
#include "core/config/config.hpp"
#include "core/http/transport.hpp"
#include "core/platform/console.hpp"
#include "core/provider/workspace.hpp"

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

  // What the run works with. main fills these from the system; a test gives
  // its own (an in-process web, buffers, a temporary home and project).
  // Opens connections to the build service and the other hosts.
  core::http::Connector Connect = core::http::DefaultConnector();
  // Standard output and standard error: every line of the run goes to them.
  core::platform::Streams Streams;
  // The home folder (its profile file and sentry-cli's storage), or why it
  // could not be determined.
  Result<std::string> Home = Error("the home folder was not given");
  // The project the commands work on: "" is the current folder. Paths on the
  // command line are taken as the system takes them, relative to the
  // current folder.
  std::string ProjectRoot;
  // Run once before a command does its work (not for help, version or the
  // completion scripts, which only print): main starts the signal watcher
  // here, so that a run that only prints starts no thread for it.
  std::function<void()> BeforeWork;

  // The back ends' view of the above.
  core::provider::Workspace Workspace() const;
  core::config::ProfilePlaces ProfilePlaces() const;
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
void SetHelpTemplate(Command& cmd);

// A hook that does nothing: the command loads no profile.
cli::Hook EmptyHook();

// The checks of `init --data-dir`: not empty, and not a missing directory
// (any other answer to the query lets init go on).
Status CheckInitDataDir(const std::string& data_dir);

// The data directory of setup and build: the option, else MIVRA_DATA_DIR.
std::string ResolveDataDir(const std::string& option_value);

// A platform group ("android", "ios"), to which its commands are added:
// every command under it loads the profile first unless it has its own hook.
std::unique_ptr<Command> NewPlatformGroup(RunContext& ctx, std::string name, std::string short_text,
                                          std::string example);

// The `init` command of a platform group, with its required --data-dir:
// the directory is checked (CheckInitDataDir) before `init` fills it.
std::unique_ptr<Command> NewInitCommand(
    std::string use, std::string short_text,
    std::function<Status(Command& self, const std::string& data_dir)> init);

// The `setup` command of a platform group, with its --data-dir: `setup`
// gets the data directory ResolveDataDir gives.
std::unique_ptr<Command> NewSetupCommand(
    std::string use, std::string short_text,
    std::function<Status(Command& self, const std::string& data_dir)> setup);

// The help text of the --data-dir option of setup and build.
inline constexpr const char* kLoadDataDirHelp =
    "Specify the data directory for Mivra CLI to load build data";

}  // namespace mivra::cmd
