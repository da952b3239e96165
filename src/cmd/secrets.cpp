#include "cmd/secrets.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mivra::cmd {
namespace {

constexpr size_t kMaxSecretBytes = 64 * 1024;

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

cli::Hook SecretFromEnvironment(std::string option, std::string variable) {
  return [option = std::move(option), variable = std::move(variable)](cli::Command& cmd) -> Status {
    cli::Option* o = cmd.LookupOption(option);
    if (o == nullptr || o->changed) return Ok();
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') return Ok();
    o->text = value;
    o->changed = true;
    return Ok();
  };
}

Result<std::string> ReadSecretLine(std::string_view what) {
  EchoOff echo_off;
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("cannot read the {} from standard input: {}", what, std::strerror(errno));
    }
    if (n == 0 || c == '\n') break;
    if (line.size() == kMaxSecretBytes) {
      return Errorf("the {} on standard input is longer than {} bytes", what, kMaxSecretBytes);
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Errorf("no {} on standard input", what);
  return line;
}

}  // namespace mivra::cmd
