#pragma once
// The console mivra runs in: its command line and its text output.

#include <cstddef>
#include <functional>
#include <optional>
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
// `max_bytes` long (the line end not counted), as UTF-8. When standard input
// is a terminal, what is typed is not shown. Bytes that are not UTF-8 are
// converted where the system says what they are (on Windows, a pipe's text
// in the console's input code page), and refused otherwise. Errors name
// `what`: "no <what> on standard input", "the <what> on standard input is
// longer than <n> bytes", "the <what> on standard input is not UTF-8 text",
// "cannot read the <what> from standard input: ...".
Result<std::string> ReadSecretLine(std::string_view what, std::size_t max_bytes);

// What each system provides for ReadSecretLine.
namespace console_input {

// Hands `take` the bytes of standard input one at a time until it gives back
// false or the input ends; what is typed is not shown meanwhile when standard
// input is a terminal (whose text arrives as UTF-8). Error: the system's
// reason alone, which the caller puts in its own words.
Status ReadBytes(const std::function<bool(char)>& take);

// The line as UTF-8 when it is text in another encoding that the system can
// tell (`line` is not valid UTF-8), or nullopt.
std::optional<std::string> ToUtf8(std::string_view line);

}  // namespace console_input

}  // namespace mivra::core::platform
