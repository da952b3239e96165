/*
 * Builds the whole command tree and runs it against one RunContext. The context is the shared
 * state: the --profile option writes into it, the configuration hook fills its Cfg, and handlers
 * read both later. The group, init and setup builders hold what the platform commands have in
 * common, leaving the actual work to callbacks. Since hooks and handlers keep references to the
 * context, it must outlive the tree.
 */
#include "cmd/root.hpp"

#include "core/platform/env.hpp"
#include "core/platform/files.hpp"

namespace mivra::cmd {

// Passes on a pointer to the output stream, not a copy, so the result must not outlive that
// stream.
core::provider::Workspace RunContext::Workspace() const {
  return {Connect, &Streams.Out(), ProjectRoot};
}

core::config::ProfilePlaces RunContext::ProfilePlaces() const { return {Home, ProjectRoot}; }

// The returned hook holds a callable that succeeds at once. It still counts as the nearest hook,
// so a command carrying it does not run one from further up.
cli::Hook EmptyHook() {
  return cli::Hook([](Command&) { return Ok(); });
}

// Refuses an empty name and a path that is not found. Other failures to read the file information
// pass, and are left for the init step to meet.
Status CheckInitDataDir(const std::string& data_dir) {
  if (data_dir.empty()) return Error("the data-dir should not be empty string");
  if (auto info = core::platform::GetFileInfo(data_dir); !info && info.error().IsNotFound()) {
    return info.error();
  }
  return Ok();
}

// The option wins over the environment variable. With neither, the result is an empty string and
// not an error, so the setup callback has to cope with that.
std::string ResolveDataDir(const std::string& option_value) {
  if (!option_value.empty()) return option_value;
  return core::platform::GetEnv("MIVRA_DATA_DIR").value_or("");
}

// The configuration hook set here is inherited, so subcommands without a hook of their own have
// the profile loaded before their handler runs.
std::unique_ptr<Command> NewPlatformGroup(RunContext& ctx, std::string name, std::string short_text,
                                          std::string example) {
  auto cmd = std::make_unique<Command>(std::move(name));
  cmd->short_text = std::move(short_text);
  cmd->no_flags_in_use_line = true;
  cmd->persistent_pre_run = ConfigPreRun(ctx);
  cmd->example = std::move(example);
  return cmd;
}

// Here the data directory must be given as an option; MIVRA_DATA_DIR is not consulted. The check
// runs first, so `init` is not called with an empty or missing path.
std::unique_ptr<Command> NewInitCommand(
    std::string use, std::string short_text,
    std::function<Status(Command& self, const std::string& data_dir)> init) {
  auto cmd = std::make_unique<Command>(std::move(use));
  cmd->short_text = std::move(short_text);
  cmd->no_flags_in_use_line = true;
  cmd->AddPath("data-dir", 0, "Specify the data dir for Mivra CLI");
  cmd->MarkRequired("data-dir");
  cmd->handler = [init = std::move(init)](Command& self,
                                          const std::vector<std::string>&) -> Status {
    const std::string& data_dir = self.GetText("data-dir");
    TRY(CheckInitDataDir(data_dir));
    return init(self, data_dir);
  };
  return cmd;
}

// The option is not marked as required, unlike in NewInitCommand, because ResolveDataDir can fall
// back to the environment.
std::unique_ptr<Command> NewSetupCommand(
    std::string use, std::string short_text,
    std::function<Status(Command& self, const std::string& data_dir)> setup) {
  auto cmd = std::make_unique<Command>(std::move(use));
  cmd->short_text = std::move(short_text);
  cmd->no_flags_in_use_line = true;
  cmd->AddPath("data-dir", 0, kLoadDataDirHelp);
  cmd->handler = [setup = std::move(setup)](Command& self,
                                            const std::vector<std::string>&) -> Status {
    return setup(self, ResolveDataDir(self.GetText("data-dir")));
  };
  return cmd;
}

// The choice depends on the children present at the time of the call, so a group must have its
// subcommands added first. A leaf stores the layout in effect for it at that moment.
void SetHelpTemplate(Command& cmd) {
  cmd.help_layout = cmd.children().empty() ? cmd.EffectiveLayout() : cli::HelpLayout::Group;
}

cli::Hook ConfigPreRun(RunContext& ctx) {
  return [&ctx](Command& cmd) -> Status {
    // With --json, standard output carries the JSON document alone.
    core::platform::TextStream& notices =
        cmd.GetSwitch("json") ? ctx.Streams.Err() : ctx.Streams.Out();
    // A failed load returns its error from the hook, which ends the run before the handler can use
    // `ctx.Cfg`.
    TRY_ASSIGN(ctx.Cfg, core::config::Load(ctx.ProfilePlaces(), ctx.Profile, notices));
    return Ok();
  };
}

std::unique_ptr<Command> NewRootCommand(RunContext& ctx) {
  auto root = std::make_unique<Command>("mivra");
  root->short_text =
      "Mivra CLI is a powerful and versatile command-line interface developed as part of the sdk "
      "build system.";
  // Applies to commands with no nearer hook, such as "completion", which therefore work without a
  // configuration file. Platform groups override it with ConfigPreRun.
  root->persistent_pre_run = EmptyHook();

  // The help subcommand is a hidden, nameless record: there is no "help" command.
  auto help = std::make_unique<Command>("");
  help->hidden = true;
  help->no_flags_in_use_line = true;
  root->AddCommand(std::move(help));

  // Bound to `ctx.Profile`, so the parsed value is there for ConfigPreRun and the configure
  // handler without a lookup by name.
  root->AddPersistentText(
      "profile", 'p',
      "Use a specific profile from the \".mivra/mivra.yaml\" file located in ($HOME on Unix-like "
      "systems, %USERPROFILE% on Windows).\nYou can also set the profile using the MIVRA_PROFILE "
      "environment variable.\nIf not specified, the first profile from the mivra.yaml file is "
      "used by default.",
      &ctx.Profile);

  root->AddCommand(NewVersionCommand(ctx));
  root->AddCommand(NewConfigureCmd(ctx));
  root->AddCommand(NewAndroidCommand(ctx));
  root->AddCommand(NewIOSCommand(ctx));
  cli::AddCompletionCommand(*root, ctx.Streams);
  return root;
}

// The tree is built anew for each call, so parsed option state kept in the commands does not carry
// over from one run to the next.
int Execute(RunContext& ctx, const std::vector<std::string>& args) {
  auto root = NewRootCommand(ctx);
  return cli::Execute(*root, args, ctx.Streams, ctx.BeforeWork);
}

}  // namespace mivra::cmd
