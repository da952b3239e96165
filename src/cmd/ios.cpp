#include "core/ios/ios.hpp"

#include "cmd/root.hpp"

namespace mivra::cmd {

std::unique_ptr<Command> NewIOSCommand(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("ios");
  cmd->short_text = "This command groups subcommands for iOS build.";
  cmd->no_flags_in_use_line = true;
  cmd->persistent_pre_run = ConfigPreRun(ctx);
  cmd->example =
      "\n  Init iOS Build Data\n    $ mivra ios init --data-dir <value>\n"
      "\n  Setup iOS Project\n    $ mivra ios setup\n"
      "\n  Upload Symbols\n    $ mivra ios upload-symbols --project <value> --auth-token <value> "
      "--symbols <value>";
  cmd->AddCommand(NewIOSInitCmd(ctx));
  cmd->AddCommand(NewIOSSetupCmd(ctx));
  cmd->AddCommand(NewUploadSymbolCmd(ctx));
  setHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewIOSInitCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("init --data-dir <value>");
  cmd->short_text = "Init iOS build data.";
  cmd->no_flags_in_use_line = true;
  cmd->AddPath("data-dir", 0, "Specify the data dir for Mivra CLI");
  cmd->MarkRequired("data-dir");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    const std::string& data_dir = self.GetText("data-dir");
    TRY(CheckInitDataDir(data_dir));
    TRY_ASSIGN(auto processer, core::ios::IOSProcesser::New(*ctx.Cfg));
    return processer.Init(data_dir, {core::ios::kAppStoreDistro});
  };
  setHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewIOSSetupCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("setup [flags]");
  cmd->short_text = "Setup iOS Project for distro.";
  cmd->no_flags_in_use_line = true;
  cmd->AddPath("data-dir", 0, "Specify the data directory for Mivra CLI to load build data");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    const std::string data_dir = ResolveDataDir(self.GetText("data-dir"));
    TRY_ASSIGN(auto processer, core::ios::IOSProcesser::New(*ctx.Cfg));
    return processer.Setup(core::ios::kAppStoreDistro, data_dir);
  };
  setHelpTemplate(*cmd);
  return cmd;
}

}  // namespace mivra::cmd
