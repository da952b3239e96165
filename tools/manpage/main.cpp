// Writes the manual page mivra(1) to standard output: every command of the
// tree that `mivra` runs (as built by NewRootCommand), its options and the
// global ones, and every environment variable the program reads. Run at
// build time, so the page always matches the program.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/environment.hpp"
#include "cmd/root.hpp"
#include "core/version/version.hpp"

namespace {

using mivra::cmd::cli::Command;
using mivra::cmd::cli::Option;
using mivra::cmd::cli::OptionKind;

// Text as roff prints it: backslashes and minus signs escaped, and a line
// that would start with a control character made plain.
std::string Escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Lines of text kept as they are broken, each escaped.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n.br\n") + Escape(line);
  return out + "\n";
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

// Paragraphs of help text: blank lines separate them, other line breaks stay.
std::string Paragraphs(std::string_view text) {
  std::string out;
  std::vector<std::string> para;
  for (auto& line : SplitLines(text)) {
    if (!line.empty()) {
      para.push_back(std::move(line));
    } else if (!para.empty()) {
      out += ".PP\n" + Lines(para);
      para.clear();
    }
  }
  if (!para.empty()) out += ".PP\n" + Lines(para);
  return out;
}

std::string OptionEntry(const Option& o) {
  std::string head;
  if (o.shorthand != 0) head += "\\fB\\-" + std::string(1, o.shorthand) + "\\fR, ";
  head += "\\fB\\-\\-" + Escape(o.name) + "\\fR";
  if (o.kind == OptionKind::Text) head += " \\fIstring\\fR";
  if (o.kind == OptionKind::List) head += " \\fIstrings\\fR";
  std::string help = o.help;
  if (o.kind == OptionKind::Text && !o.default_value.empty()) {
    help += " (default \"" + o.default_value + "\")";
  }
  if (o.required) help += " (required)";
  return ".TP\n" + head + "\n" + Lines(SplitLines(help));
}

std::vector<Command*> Children(Command& cmd) {
  std::vector<Command*> out;
  for (const Command* c : cmd.AvailableSubCommands()) out.push_back(cmd.FindChild(c->Name()));
  return out;
}

void Describe(Command& cmd, std::string& out) {
  out += ".SS \"" + Escape(cmd.CommandPath()) + "\"\n";
  if (cmd.Runnable()) out += ".B " + Escape(cmd.UseLine()) + "\n";
  const std::string& text = cmd.long_text.empty() ? cmd.short_text : cmd.long_text;
  out += Paragraphs(text);
  if (!cmd.example.empty()) {
    out += ".PP\nExamples:\n.PP\n.nf\n.RS 4\n" + Escape(cmd.example.substr(1)) + "\n.RE\n.fi\n";
  }
  std::vector<Option*> options;
  for (Option* o : cmd.LocalOptions()) {
    if (o->name != "help") options.push_back(o);
  }
  if (!options.empty()) {
    out += ".PP\nOptions:\n.RS 4\n";
    for (const Option* o : options) out += OptionEntry(*o);
    out += ".RE\n";
  }
  for (Command* child : Children(cmd)) Describe(*child, out);
}

}  // namespace

int main() {
  namespace version = mivra::core::version;
  mivra::cmd::RunContext ctx;
  auto root = mivra::cmd::NewRootCommand(ctx);
  // The release build's date is the commit's: the page is the same for one commit.
  const std::string date = std::string(version::BuildDate).substr(0, 10);

  std::string out;
  out +=
      ".TH MIVRA 1 \"" + date + "\" \"mivra " + Escape(version::Version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nmivra \\- build-machine companion of the Mivra game SDK\n";
  out += ".SH SYNOPSIS\n.B mivra\n\\fIcommand\\fR [\\fIoptions\\fR]\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(root->short_text);
  out +=
      ".PP\nRun \\fBmivra \\-\\-help\\fR, or \\fB\\-\\-help\\fR on any command, for the same "
      "texts in the terminal.\n";
  out += ".SH GLOBAL OPTIONS\n";
  for (Option* o : root->LocalOptions()) out += OptionEntry(*o);
  out += ".SH COMMANDS\n";
  for (Command* child : Children(*root)) Describe(*child, out);
  out += ".SH ENVIRONMENT\n";
  for (const auto& variable : mivra::cmd::kEnvironmentVariables) {
    out += ".TP\n.B " + Escape(variable.name) + "\n" + Escape(variable.description) + "\n";
  }
  out +=
      ".SH FILES\n.TP\n.I ~/.mivra/mivra.yaml\nThe profiles written by \\fBmivra configure\\fR.\n";
  out += ".TP\n.I ./mivra.yaml\nProfiles read before the home file when present.\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
