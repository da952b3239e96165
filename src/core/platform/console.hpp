#pragma once
// The console mivra runs in: its command line and its text output.

#include <string>
#include <vector>

namespace mivra::core::platform {

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Prepares standard output and error for UTF-8 text.
void ConfigureConsole();

// Whether mivra was started by double-clicking it in a file manager, so
// that its window would close before its output can be read.
bool StartedFromFileManager();

}  // namespace mivra::core::platform
