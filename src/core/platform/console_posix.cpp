#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/console.hpp"

namespace mivra::core::platform {
namespace {

// Turns terminal echo off while it lives, when standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

// The arguments are the bytes the caller passed, which on these systems
// are taken as UTF-8 as they stand.
std::vector<std::string> Arguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Terminals take the bytes mivra writes as they are.
void ConfigureConsole() {}

// A program started from a file manager here has no window of its own.
bool StartedFromFileManager() { return false; }

namespace console_input {

Status ReadBytes(const std::function<bool(char)>& take) {
  EchoOff echo_off;
  char c = 0;
  while (true) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    if (n == 0 || !take(c)) return Ok();
  }
}

// The encoding of bytes on standard input is not known here.
std::optional<std::string> ToUtf8(std::string_view) { return std::nullopt; }

}  // namespace console_input

}  // namespace mivra::core::platform
