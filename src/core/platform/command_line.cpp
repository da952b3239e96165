#include "core/platform/command_line.hpp"

#include "core/base/strings.hpp"

namespace mivra::core::platform::command_line {
namespace {

// What cmd.exe acts on outside double quotes: the command operators, its
// escape character, and what splits a batch file's arguments.
constexpr std::string_view kCmdSpecial = " \t&|<>^(),;=";

std::string ForcedQuote(std::string_view arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  out.push_back('"');
  return out;
}

// The argument as cmd.exe is to pass it on: quoted whenever cmd.exe would
// otherwise act on one of its characters.
std::string QuoteForBatch(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(kCmdSpecial) == std::string_view::npos &&
      arg.find('"') == std::string_view::npos) {
    return std::string(arg);
  }
  return ForcedQuote(arg);
}

// Whether cmd.exe reads all of `quoted` as text: it toggles its quoting at
// every double quote (a backslash does not escape one for it), so each
// special character must fall inside, and the quoting must be closed at the
// end, or the next argument would be read the other way round.
bool CmdReadsAsText(std::string_view quoted) {
  bool inside = false;
  for (const char c : quoted) {
    if (c == '"') {
      inside = !inside;
    } else if (!inside && kCmdSpecial.find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !inside;
}

Error Refused(std::string_view batch, std::string_view arg, std::string_view why) {
  return Errorf("cannot pass the argument {} to the batch file {}: {}", base::Quote(arg), batch,
                why);
}

}  // namespace

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  return ForcedQuote(arg);
}

std::string Join(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out.push_back(' ');
    out += QuoteArgument(arg);
  }
  return out;
}

bool IsBatchFile(std::string_view program) {
  if (program.size() < 4) return false;
  const std::string extension = base::ToLower(std::string(program.substr(program.size() - 4)));
  return extension == ".bat" || extension == ".cmd";
}

Result<std::string> BatchCommandLine(std::string_view cmd_exe,
                                     const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("no program to run");
  const std::string& batch = argv[0];
  if (batch.find_first_of("%!\"\r\n") != std::string::npos) {
    return Errorf(
        "cannot run the batch file {}: its path holds %, ! or a double quote, which "
        "cmd.exe would not read as text",
        base::Quote(batch));
  }
  std::string inner = "\"" + batch + "\"";
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.find_first_of("%!") != std::string::npos) {
      return Refused(batch, arg, "cmd.exe would expand the % or ! in it");
    }
    if (arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Refused(batch, arg, "cmd.exe ends a command at a line break");
    }
    const std::string quoted = QuoteForBatch(arg);
    if (!CmdReadsAsText(quoted)) {
      return Refused(batch, arg,
                     "its double quotes would leave a space or one of & | < > ^ ( ) , ; = "
                     "outside the quoting, where cmd.exe acts on it");
    }
    inner += ' ';
    inner += quoted;
  }
  return "\"" + std::string(cmd_exe) + "\" /d /v:off /s /c \"" + inner + "\"";
}

}  // namespace mivra::core::platform::command_line
