#pragma once
// Windows command lines. A Windows program receives one text and splits it
// into arguments itself; nearly all do so as CommandLineToArgvW does, so
// mivra quotes each argument for that splitting. A batch file is run by
// cmd.exe, which reads the text first with rules of its own: "&", "|", "<",
// ">", "^", "(" and ")" outside double quotes act on the command, "%" and "!"
// expand variables even inside them. Plain functions on UTF-8 text, built
// on every system so that they are tested everywhere.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::platform::command_line {

// `arg` as CommandLineToArgvW gives it back: as it is when it has no space,
// tab, line break or double quote and is not empty, else in double quotes
// with backslashes doubled before a quote and at the end.
std::string QuoteArgument(std::string_view arg);

// The arguments quoted and joined by single spaces.
std::string Join(const std::vector<std::string>& argv);

// The command line for cmd.exe (`cmd_exe`: its path) that runs the batch file
// argv[0] with the other arguments, each reaching the batch file (and the
// program it passes %* to) as it is:
//   "<cmd_exe>" /d /v:off /s /c ""<batch file>" <arg> <arg> ..."
// An argument that cmd.exe could read as anything but text is refused with
// an error naming it: one holding "%", "!" or a line break, and one whose
// double quotes would leave a space or one of & | < > ^ ( ) , ; = outside
// the quoting. The batch file's path may not hold "%", "!" or a double quote.
Result<std::string> BatchCommandLine(std::string_view cmd_exe,
                                     const std::vector<std::string>& argv);

// Whether `program` names a batch file (".bat" or ".cmd", in any case).
bool IsBatchFile(std::string_view program);

}  // namespace mivra::core::platform::command_line
