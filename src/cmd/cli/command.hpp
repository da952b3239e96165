#pragma once
// A small, generic command tree: nested commands with use line, short, long
// and example texts, text/list/switch options, persistent pre-run hooks (only
// the nearest one runs), required options, two help layouts, suggestions for
// mistyped commands and shell completion. It knows nothing of any particular
// command.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/platform/console.hpp"

namespace mivra::cmd::cli {

class Command;

enum class OptionKind { Text, List, Switch };

struct Option {
  std::string name;    // long name, without "--"
  char shorthand = 0;  // 0: none
  OptionKind kind = OptionKind::Text;
  std::string help;
  std::string default_value;  // text options only; shown in help when not empty
  bool required = false;
  std::string required_unless;  // a required option that this other option stands in for
  bool path = false;            // a text option that names a file or folder

  // Parsed state.
  bool changed = false;
  std::string text;
  std::vector<std::string> list;
  bool on = false;
  std::string* bound_text = nullptr;  // text options: also stored here
};

// A hook or handler failing ends the run with "Error: <message>" and status 1.
using Hook = std::function<Status(Command&)>;
using Handler = std::function<Status(Command&, const std::vector<std::string>& args)>;

enum class HelpLayout { Inherit, Default, Group };

class Command {
 public:
  explicit Command(std::string use) : use_(std::move(use)) {}

  // Texts and switches.
  std::string short_text;
  std::string long_text;
  std::string example;  // starts with a line break
  bool hidden = false;
  bool no_flags_in_use_line = false;
  // A runnable command refuses positional words unless it takes them (its
  // handler then receives them).
  bool takes_words = false;
  // The handler only prints text (a version, a script): nothing it does
  // needs to be cleaned up when a signal ends the run, so Execute's
  // before_work is not run for it.
  bool prints_only = false;
  HelpLayout help_layout = HelpLayout::Inherit;

  // A persistent pre-run hook: inherited by descendants; an empty function
  // is a hook that does nothing (and stops a group's hook from running).
  std::optional<Hook> persistent_pre_run;
  Handler handler;  // empty: a group that only prints help

  // Options. The returned reference stays valid for the command's lifetime.
  Option& AddText(std::string name, char shorthand, std::string help,
                  std::string default_value = "");
  // A text option that names a file or folder: a value that no path can be
  // on this system is refused before the command runs.
  Option& AddPath(std::string name, char shorthand, std::string help);
  Option& AddList(std::string name, char shorthand, std::string help);
  Option& AddSwitch(std::string name, char shorthand, std::string help);
  // A text option inherited by every descendant.
  Option& AddPersistentText(std::string name, char shorthand, std::string help, std::string* bound);
  // Marks an option of this command as required. A name that is none of its
  // options is a programming error: CheckTree reports it, and Execute runs
  // no tree that has one.
  void MarkRequired(const std::string& name);
  // Required unless the option `alternative` is given.
  void MarkRequiredUnless(const std::string& name, const std::string& alternative);

  Command& AddCommand(std::unique_ptr<Command> child);

  // Values after parsing (options of this command or inherited ones).
  const std::string& GetText(const std::string& name) const;
  const std::vector<std::string>& GetList(const std::string& name) const;
  bool GetSwitch(const std::string& name) const;
  bool Changed(const std::string& name) const;

  // Names and paths.
  const std::string& use() const { return use_; }
  std::string Name() const;         // first word of the use line
  std::string CommandPath() const;  // "mivra android init"
  std::string UseLine() const;
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* FindChild(const std::string& name) const;

  bool Runnable() const { return static_cast<bool>(handler); }
  // Not hidden, and runnable or with listed subcommands of its own.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;
  std::vector<const Command*> AvailableSubCommands() const;  // sorted by name

  // Options of this command (with -h/--help) and those it inherits.
  std::vector<Option*> LocalOptions();
  std::vector<Option*> InheritedOptions();
  Option* LookupOption(const std::string& long_name);
  Option* LookupShorthand(char shorthand);

  HelpLayout EffectiveLayout() const;

  // Help and usage texts.
  std::string HelpText();
  std::string UsageText();

 private:
  friend class Parser;
  friend Status CheckTree(const Command& root);
  Option& Add(Option option, bool persistent);
  void EnsureHelpOption();

  std::string use_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Option>> local_;
  std::vector<std::unique_ptr<Option>> persistent_;
  std::unique_ptr<Option> help_option_;
  std::vector<std::string> unknown_required_;  // MarkRequired names that are no option
};

// Checks how a tree was built: every name given to MarkRequired is an option
// of its command. The error names each command and option name at fault.
Status CheckTree(const Command& root);

// Runs the tree on the arguments (program name excluded). Prints help and
// completions to the output stream, usage and errors to the error stream,
// and gives back the process exit status. `before_work`, when given, runs
// once just before a command that does more than print (see prints_only)
// takes its first step: its hooks, checks and handler.
int Execute(Command& root, const std::vector<std::string>& args,
            const core::platform::Streams& streams, const std::function<void()>& before_work = {});

// Adds the default "completion" command (bash, zsh, fish, powershell), which
// prints its scripts to the output stream of `streams`, and the hidden
// "__complete" command that the scripts call back.
void AddCompletionCommand(Command& root, const core::platform::Streams& streams);

// Candidates for completing the last word of `words` (the words after the
// program name), one "candidate\tdescription" per line, then a line
// ":files" or ":nofiles" that tells whether file names may complete instead.
std::string Complete(Command& root, const std::vector<std::string>& words);

// The option listing of a help text, as printed under "Flags:".
std::string FormatOptions(const std::vector<Option*>& options);

// Splits a list option's value like one line of comma-separated values, in
// which double quotes may enclose a value that holds a comma.
Result<std::vector<std::string>> SplitListValue(const std::string& value);

}  // namespace mivra::cmd::cli
