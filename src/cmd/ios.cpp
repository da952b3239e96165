/*
 * Assembles the "ios" command group and its init and setup leaves. The shared builders supply
 * options and data directory handling, while the callbacks here create an IOSProcesser from the
 * loaded configuration and the workspace and let it do the work.
 */
#include "core/ios/ios.hpp"

#include "cmd/root.hpp"

namespace mivra::cmd {

std::unique_ptr<Command> NewIOSCommand(RunContext& ctx) {
  auto cmd = NewPlatformGroup(
      ctx, "ios", "This command groups subcommands for iOS build.",
      "\n  Init iOS Build Data\n    $ mivra ios init --data-dir <value>\n"
      "\n  Setup iOS Project\n    $ mivra ios setup\n"
      "\n  Upload Symbols\n    $ mivra ios upload-symbols --project <value> --auth-token <value> "
      "--symbols <value>");
  cmd->AddCommand(NewIOSInitCmd(ctx));
  cmd->AddCommand(NewIOSSetupCmd(ctx));
  cmd->AddCommand(NewUploadSymbolCmd(ctx));
  // Has to follow the AddCommand calls: SetHelpTemplate picks the group layout only for a command
  // that already has children.
  SetHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewIOSInitCmd(RunContext& ctx) {
  auto cmd = NewInitCommand("init --data-dir <value>", "Init iOS build data.",
                            [&ctx](Command&, const std::string& data_dir) -> Status {
                              // `ctx.Cfg` is filled by the pre-run hook that NewPlatformGroup puts
                              // on the "ios" group, so this command depends on running beneath it.
                              TRY_ASSIGN(auto processer,
                                         core::ios::IOSProcesser::New(*ctx.Cfg, ctx.Workspace()));
                              return processer.Init(data_dir, {core::ios::kAppStoreDistro});
                            });
  SetHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewIOSSetupCmd(RunContext& ctx) {
  auto cmd = NewSetupCommand("setup [flags]", "Setup iOS Project for distro.",
                             [&ctx](Command&, const std::string& data_dir) -> Status {
                               // Unlike in init, `data_dir` may be empty here, when neither the
                               // option nor MIVRA_DATA_DIR gives one.
                               TRY_ASSIGN(auto processer,
                                          core::ios::IOSProcesser::New(*ctx.Cfg, ctx.Workspace()));
                               return processer.Setup(core::ios::kAppStoreDistro, data_dir);
                             });
  SetHelpTemplate(*cmd);
  return cmd;
}

}  // namespace mivra::cmd
