/*
 * Builds the "configure" command, which stores a game id, build key and endpoint as a profile. The
 * values come from options; a pre-run hook is set up for the build key's environment variable, and
 * the handler can read the key from standard input instead. Once the profile name is settled,
 * everything goes to core::config::Save, and the location it returns is printed.
 */
#include "cmd/root.hpp"
#include "cmd/secrets.hpp"
#include "core/config/settings.hpp"

namespace mivra::cmd {

std::unique_ptr<Command> NewConfigureCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("configure");
  cmd->short_text = "Configure Mivra with --game-id, --build-key and --profile";
  cmd->long_text =
      "The configure command is an essential first step in setting up the mivra program.\n\n"
      "The mivra.yaml file is placed within the .mivra folder located in your home directory:\n\n"
      "For Unix-like systems, you'll find it at $HOME/.mivra/mivra.yaml.\n"
      "For Windows systems, you'll find it at %USERPROFILE%\\.mivra\\mivra.yaml.";
  // Loads no profile; the build key may come from MIVRA_BUILD_KEY.
  cmd->persistent_pre_run = SecretFromEnvironment("build-key", std::string(kBuildKeyVariable));
  cmd->AddText("game-id", 0, "The Game id provided by Norvex");
  cmd->AddText("build-key", 0, "The Build key provided by Norvex");
  cmd->AddText("endpoint", 0, "Specifies the URL to send the request to",
               std::string(core::config::settings::DefaultEndpoint));
  cmd->MarkRequired("game-id");
  cmd->MarkRequired("build-key");
  // Holds `ctx` by reference, so the context has to outlive the command tree.
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    const std::string& game_id = self.GetText("game-id");
    // Without a profile name the game id serves as one: "--game-id demo" alone saves a profile
    // called "demo".
    const std::string profile = ctx.Profile.empty() ? game_id : ctx.Profile;
    // A copy, not a reference like the game id, because the line read below may replace it.
    std::string build_key = self.GetText("build-key");
    // This marker value stands for "read the key from standard input", which keeps the key itself
    // off the command line. A failed read returns here, before anything is saved.
    if (build_key == kFromStandardInput) {
      TRY_ASSIGN(build_key, ReadSecretLine("build key"));
    }
    TRY_ASSIGN(const std::string location,
               core::config::Save(ctx.ProfilePlaces(), profile, game_id, build_key,
                                  self.GetText("endpoint"), ctx.Streams));
    ctx.Streams.Out().Print("Finished to create config file, profile={}, location={}\n", profile,
                            location);
    return Ok();
  };
  return cmd;
}

}  // namespace mivra::cmd
