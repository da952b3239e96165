#pragma once
// The console mivra runs in: its command line and its text output.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Prepares standard output and error for UTF-8 text.
void ConfigureConsole();

// Whether mivra was started by double-clicking it in a file manager, so
// that its window would close before its output can be read.
bool StartedFromFileManager();

// One line from standard input, without its line end (LF or CRLF), at most
// `max_bytes` long. When standard input is a terminal, what is typed is not
// shown. Errors name `what`: "no <what> on standard input", "the <what> on
// standard input is longer than <n> bytes", "cannot read the <what> from
// standard input: ...".
Result<std::string> ReadSecretLine(std::string_view what, std::size_t max_bytes);

}  // namespace mivra::core::platform
