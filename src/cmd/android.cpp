/*
 * Builds the `android` command group and its subcommands, each a Command with options and a
 * handler that does nothing until Execute calls it. A handler reads its options by name and passes
 * them on: project work goes to an AndroidProcesser made from the loaded configuration and the
 * workspace, channel work to a VasDolly tool, and symbol upload to the Sentry client. Handlers
 * keep a reference to the RunContext, so it must outlive the command tree. Failures travel back as
 * a Status, which Execute prints.
 */
#include "core/android/android.hpp"

#include "cmd/root.hpp"
#include "cmd/secrets.hpp"
#include "core/sentry_cli/sentry_cli.hpp"
#include "core/vasdolly/vasdolly.hpp"

namespace mivra::cmd {
namespace {
constexpr const char* kApplicationDirHelp =
    "Specify the application directory in the project. Defaults to 'app' if not provided.";

// --application-dir, "app" when absent or empty.
std::string ApplicationDir(const Command& cmd) {
  // GetText gives an empty string both for an option left out and for one given as
  // "--application-dir=", so one test covers both cases.
  const std::string& dir = cmd.GetText("application-dir");
  return dir.empty() ? "app" : dir;
}
}  // namespace

// The returned group owns its subcommands. The order of the AddCommand calls does not set the
// order of a listing made with AvailableSubCommands, which sorts by name.
std::unique_ptr<Command> NewAndroidCommand(RunContext& ctx) {
  auto cmd = NewPlatformGroup(
      ctx, "android", "This command groups subcommands for android build.",
      "\n  Init Android Build Data\n    $ mivra android init --data-dir <value> [--distros "
      "<values>]\n"
      "\n  Setup Android Project\n    $ mivra android setup --distro <value> [--application-dir "
      "<value>] [--data-dir <value>]\n"
      "\n  Build APK\n    $ mivra android build [--distros <values>] [--application-dir <value>] "
      "[--gradle-options <values>]\n"
      "\n  List Distros\n    $ mivra android list-distros\n"
      "\n  Gen Variant\n    $ mivra android gen-variant --variant <value> --apk <value> "
      "[--subvariant <value>] [--output <value>]\n"
      "\n  Get Variant\n    $ mivra android get-variant --apk <value>\n"
      "\n  Upload Symbols\n    $ mivra android upload-symbols --project <value> --auth-token "
      "<value> --symbols <value>");
  cmd->AddCommand(NewAndroidInitCmd(ctx));
  cmd->AddCommand(NewAndroidSetupCmd(ctx));
  cmd->AddCommand(NewAndroidBuildCmd(ctx));
  cmd->AddCommand(NewAndroidListDistrosCmd(ctx));
  cmd->AddCommand(NewAndroidGenVariantCmd(ctx));
  cmd->AddCommand(NewAndroidGetVariantCmd(ctx));
  cmd->AddCommand(NewUploadSymbolCmd(ctx));
  SetHelpTemplate(*cmd);
  return cmd;
}

// NewInitCommand supplies the command and the data folder its handler receives; what is added here
// is the distro list and the call into the processer.
std::unique_ptr<Command> NewAndroidInitCmd(RunContext& ctx) {
  auto cmd = NewInitCommand(
      "init", "Init Android build data.",
      [&ctx](Command& self, const std::string& data_dir) -> Status {
        // The processer is made inside the handler, not while the tree is built, because ctx.Cfg
        // is dereferenced here and must be set by then. Building the tree for help or completion
        // needs no configuration.
        TRY_ASSIGN(auto processer, core::android::AndroidProcesser::New(*ctx.Cfg, ctx.Workspace()));
        return processer.Init(data_dir, self.GetList("distros"));
      });
  // Added after the handler was given, which works because the handler looks the option up by name
  // when it runs.
  cmd->AddList("distros", 0, "Specify the distros for Init build data");
  SetHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewAndroidSetupCmd(RunContext& ctx) {
  // The first word, "setup", is the command's name; the rest is shown in the usage line. As the
  // text already holds "[flags]", UseLine does not add it a second time.
  auto cmd = NewSetupCommand(
      "setup --distro <value> [--application-dir <value>] [--data-dir <value>] [flags]",
      "Setup Android Project for distro.",
      [&ctx](Command& self, const std::string& data_dir) -> Status {
        TRY_ASSIGN(auto processer, core::android::AndroidProcesser::New(*ctx.Cfg, ctx.Workspace()));
        return processer.Setup(self.GetText("distro"), data_dir, ApplicationDir(self));
      });
  cmd->AddText("distro", 0, "Specify the distro for setup project");
  cmd->AddPath("application-dir", 0, kApplicationDirHelp);
  // This must follow the AddText that declares the option. A name not found at this point is
  // recorded as a fault, and CheckTree then refuses to run the whole tree, not just this command.
  cmd->MarkRequired("distro");
  SetHelpTemplate(*cmd);
  return cmd;
}

// Unlike init and setup, this command is put together here from an empty Command, so it declares
// its own data-dir option and resolves the value itself in the handler.
std::unique_ptr<Command> NewAndroidBuildCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("build");
  cmd->short_text = "Compiling and building Android applications.";
  cmd->example =
      "\n  Build APK for norvex and xiaomi\n    $ mivra android build --distros norvex,xiaomi\n"
      "\n  Passing command-line options to gradle\n    $ mivra android build --gradle-options "
      "\"--offline,--stacktrace,--continue\"\n"
      "\n  Build APK with a custom application directory\n    $ mivra android build "
      "--application-dir launcher";
  cmd->AddList("distros", 0,
               "Specify the distros for which the APK should be built. Provide multiple distros "
               "separated by commas.");
  cmd->AddPath("data-dir", 0, kLoadDataDirHelp);
  cmd->AddSwitch("debug", 'd', "Enable debug mode for build");
  // The value itself starts with dashes, as in `--gradle-options "--offline,--stacktrace"`. The
  // parser takes the next word as the value whatever it starts with, then splits it at the comma
  // into two options.
  cmd->AddList("gradle-options", 0,
               "Passing command-line options to gradle. Multiple options should be separated by "
               "comma.");
  cmd->AddPath("application-dir", 0, kApplicationDirHelp);
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    TRY_ASSIGN(auto processer, core::android::AndroidProcesser::New(*ctx.Cfg, ctx.Workspace()));
    // An absent --distros arrives as an empty list, not as an error, since the option is not
    // marked required.
    return processer.Build(self.GetList("distros"), ResolveDataDir(self.GetText("data-dir")),
                           self.GetSwitch("debug"), self.GetList("gradle-options"),
                           ApplicationDir(self));
  };
  SetHelpTemplate(*cmd);
  return cmd;
}

std::unique_ptr<Command> NewAndroidListDistrosCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("list-distros");
  cmd->short_text = "List the distros available to the Mivra CLI.";
  // Keeps "[flags]" off the usage line, which then reads "mivra android list-distros" although
  // --json exists.
  cmd->no_flags_in_use_line = true;
  cmd->AddSwitch("json", 0,
                 "Print one JSON array of {\"name\", \"description\"} objects, and nothing else, "
                 "on standard output");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    using Format = core::android::AndroidProcesser::ListFormat;
    TRY_ASSIGN(auto processer, core::android::AndroidProcesser::New(*ctx.Cfg, ctx.Workspace()));
    return processer.ListDistros(self.GetSwitch("json") ? Format::JSON : Format::Text);
  };
  return cmd;
}

namespace {
// The channel tool for a run: its lines go to the run's output, and a new APK
// without an output folder to the project folder.
Result<core::vasdolly::VasDolly> channelTool(const RunContext& ctx) {
  // Made anew for each run of a handler, so a failure to set the tool up is reported as that
  // command's error and does not hinder other commands.
  TRY_ASSIGN(core::vasdolly::VasDolly vasdolly, core::vasdolly::NewVasDolly());
  // The tool keeps a pointer to the run's output stream, so it must not be used after the
  // context's streams are gone.
  vasdolly.Out = &ctx.Streams.Out();
  vasdolly.WorkingFolder = ctx.ProjectRoot;
  vasdolly.Home = ctx.Home;
  return vasdolly;
}
}  // namespace

// Makes one APK from --variant or many from --variants-file. The choice is made in the handler,
// and the two calls share the APK, output folder and name template.
std::unique_ptr<Command> NewAndroidGenVariantCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("gen-variant");
  cmd->short_text = "Generate a new APK including variant information.";
  cmd->no_flags_in_use_line = true;
  // Execute runs only the nearest hook it meets on the way up from the command. Setting one here
  // ends that walk, so a hook on a parent does not run for this command, and the handler below
  // does not touch ctx.Cfg.
  cmd->persistent_pre_run = EmptyHook();
  cmd->AddText("variant", 0, "Specify the variant for the new APK.");
  cmd->AddText("subvariant", 0, "Specify the sub-variant (optional) for the new APK.");
  cmd->AddPath("apk", 0, "The source APK file.");
  cmd->AddPath("output", 0,
               "Path to the directory where the newly generated APK will be stored. If not "
               "specified, the current directory will be used.");
  cmd->AddPath("variants-file", 0,
               "A file with one variant a line (\"variant\" or \"variant<TAB>subvariant\"; "
               "blank lines and lines starting with # are skipped): one new APK for each, in one "
               "run.");
  cmd->AddText("name-template", 0,
               "The new APK's file name, from {variant}, {subvariant}, {base} (the source APK's "
               "file name) and {basename} (without .apk). Default: {variant}-{subvariant}_{base}, "
               "or {variant}_{base} without a sub-variant.");
  // With neither option given, the run is refused for a missing "variant"; with --variants-file
  // alone it goes on. This does not stop both from being given, which the handler checks.
  cmd->MarkRequiredUnless("variant", "variants-file");
  cmd->MarkRequired("apk");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    TRY_ASSIGN(const auto vasdolly, channelTool(ctx));
    // Tests whether the option was given, not whether it has text, so "--variants-file=" still
    // selects the batch and does not fall through to a single APK with an empty variant.
    if (self.Changed("variants-file")) {
      if (self.Changed("variant") || self.Changed("subvariant")) {
        return Error("--variants-file cannot be used with --variant or --subvariant");
      }
      return vasdolly.GenBatch({self.GetText("variants-file"), self.GetText("apk"),
                                self.GetText("output"), self.GetText("name-template")});
    }
    return vasdolly.Gen({self.GetText("variant"), self.GetText("subvariant"), self.GetText("apk"),
                         self.GetText("output"), self.GetText("name-template")});
  };
  return cmd;
}

std::unique_ptr<Command> NewAndroidGetVariantCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("get-variant");
  cmd->short_text = "Get variant information from apk.";
  cmd->no_flags_in_use_line = true;
  // Reading an APK needs no configuration, so this hook takes the place of one inherited from a
  // parent.
  cmd->persistent_pre_run = EmptyHook();
  cmd->AddPath("apk", 0, "The source APK file.");
  cmd->AddSwitch("json", 0,
                 "Print one JSON object {\"apk\", \"channel\", \"variant\", \"subvariant\"} "
                 "(null where the APK has none), and nothing else, on standard output");
  cmd->MarkRequired("apk");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    using core::vasdolly::GetFormat;
    // The same setup as gen-variant, so the answer is written to the run's output stream.
    TRY_ASSIGN(const auto vasdolly, channelTool(ctx));
    return vasdolly.Get(self.GetText("apk"),
                        self.GetSwitch("json") ? GetFormat::JSON : GetFormat::Lines);
  };
  return cmd;
}

std::unique_ptr<Command> NewUploadSymbolCmd(RunContext& ctx) {
  auto cmd = std::make_unique<Command>("upload-symbols");
  cmd->short_text = "Locate, analyze or upload debug information files.";
  cmd->no_flags_in_use_line = true;
  // Loads no profile; the token may come from SENTRY_AUTH_TOKEN.
  cmd->persistent_pre_run = SecretFromEnvironment("auth-token", std::string(kSentryTokenVariable));
  cmd->AddPath("symbols", 0, "A path to search recursively for symbol files.");
  cmd->AddText("auth-token", 0, "Use the given Sentry auth token.");
  cmd->AddText("project", 0, "The project slug.");
  cmd->MarkRequired("symbols");
  // Execute checks required options after the hook has run, so a token that the hook sets on the
  // option counts as given. Checked earlier, a token held only in the environment would be
  // refused.
  cmd->MarkRequired("auth-token");
  cmd->MarkRequired("project");
  cmd->handler = [&ctx](Command& self, const std::vector<std::string>&) -> Status {
    namespace sentry = core::sentry_cli;
    // The client is made from the project and token at the time of the run; if that fails, the
    // error is returned before any upload starts.
    TRY_ASSIGN(const sentry::SentryCli cli,
               sentry::New({sentry::WithProject(self.GetText("project")),
                            sentry::WithAuthToken(self.GetText("auth-token"))}));
    return cli.UploadSymbols(self.GetText("symbols"), ctx.Home, ctx.Workspace());
  };
  return cmd;
}

}  // namespace mivra::cmd
