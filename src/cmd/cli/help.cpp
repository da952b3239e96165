// Help and usage texts of the command tree.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/cli/command.hpp"
#include "core/base/strings.hpp"

namespace mivra::cmd::cli {
namespace {

// Takes a copy and shortens it. The cast matters because isspace is undefined for negative values,
// which bytes of non-ASCII text can have where char is signed.
std::string TrimTrailingSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Width of the name column: the longest name among all subcommands, at least 11.
size_t NamePadding(const Command& cmd) {
  size_t width = 11;
  // Goes through all children, not just the listed ones, so a long hidden name widens the column
  // too.
  for (const auto& c : cmd.children()) width = std::max(width, c->Name().size());
  return width;
}

// Each entry starts with its line break instead of ending with one, so callers can append the
// result straight to a heading. With the width at 11, "ios" is padded to 11 characters and its
// text starts after 14.
std::string CommandLines(const Command& cmd) {
  std::string out;
  const size_t width = NamePadding(cmd);
  for (const Command* c : cmd.AvailableSubCommands()) {
    out += fmt::format("\n  {:<{}} {}", c->Name(), width, c->short_text);
  }
  return out;
}

// Everything hangs on the short text: without one, the result is a single line break. No break
// follows "Examples:" because an example text brings its own.
std::string GroupHelp(Command& cmd) {
  std::string out;
  if (!cmd.short_text.empty()) {
    out += TrimTrailingSpace(cmd.short_text) + "\n";
    if (cmd.HasAvailableSubCommands()) out += "\nAvailable Commands:" + CommandLines(cmd) + "\n";
    if (!cmd.example.empty()) out += "\nExamples:" + cmd.example + "\n";
    out += fmt::format("\nUse \"{} [command] --help\" for more information a command.",
                       cmd.CommandPath());
  }
  return out + "\n";
}

}  // namespace

// Needs two passes, because the help column can be placed only once the longest head is known. The
// first builds heads and notes, the second pads and joins them.
std::string FormatOptions(const std::vector<Option*>& options) {
  struct Line {
    std::string head, help;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Option* o : options) {
    Line line;
    // Both forms put the long name after 8 characters, so names line up with or without a
    // shorthand.
    line.head = o->shorthand ? fmt::format("  -{}, --{}", o->shorthand, o->name)
                             : fmt::format("      --{}", o->name);
    if (o->kind == OptionKind::Text) line.head += " string";
    if (o->kind == OptionKind::List) line.head += " strings";
    line.help = o->help;
    if (o->kind == OptionKind::Text && !o->default_value.empty()) {
      line.help += fmt::format(" (default {})", core::base::Quote(o->default_value));
    }
    if (o->required && o->required_unless.empty()) line.help += " (required)";
    if (o->required && !o->required_unless.empty()) {
      line.help += fmt::format(" (required unless --{} is given)", o->required_unless);
    }
    width = std::max(width, line.head.size());
    lines.push_back(std::move(line));
  }
  std::string out;
  // Further lines of a help text are indented to the help column. If "  -p, --profile string" is
  // the longest head, at 22 characters, help starts after 25.
  const std::string continuation = "\n" + std::string(width + 3, ' ');
  for (const auto& line : lines) {
    out += line.head + std::string(width - line.head.size() + 3, ' ') +
           core::base::ReplaceAll(line.help, "\n", continuation) + "\n";
  }
  return out;
}

// Sections bring their own leading breaks and leave none at the end, which is why the option
// listings are trimmed before the next section is added. The final break comes with the return.
std::string Command::UsageText() {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (HasAvailableSubCommands()) out += "\n  " + CommandPath() + " [command]";
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (HasAvailableSubCommands()) out += "\n\nAvailable Commands:" + CommandLines(*this);
  const auto local = LocalOptions();
  if (!local.empty()) out += "\n\nFlags:\n" + TrimTrailingSpace(FormatOptions(local));
  const auto inherited = InheritedOptions();
  if (!inherited.empty())
    out += "\n\nGlobal Flags:\n" + TrimTrailingSpace(FormatOptions(inherited));
  if (HasAvailableSubCommands()) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath());
  }
  return out + "\n";
}

std::string Command::HelpText() {
  // The group template lists subcommands and no options; a runnable leaf that
  // inherits it shows its usage and options in the default layout instead.
  const bool leaf = Runnable() && !HasAvailableSubCommands();
  if (EffectiveLayout() == HelpLayout::Group && !leaf) return GroupHelp(*this);
  std::string out;
  const std::string& text = long_text.empty() ? short_text : long_text;
  if (!text.empty()) out += TrimTrailingSpace(text) + "\n\n";
  // A command with neither handler nor children has no usage to show and gets its descriptive text
  // alone.
  if (Runnable() || !children().empty()) out += UsageText();
  return out;
}

}  // namespace mivra::cmd::cli
