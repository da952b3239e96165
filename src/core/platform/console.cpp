// The part of console.hpp that is the same on every system: text goes to the
// C library's standard streams, which ConfigureConsole prepared.
#include "core/platform/console.hpp"

#include <cstdio>

namespace mivra::core::platform {
namespace {

class FileStream : public TextStream {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  void Write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), file_); }
  void Flush() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

}  // namespace

TextStream& StandardOutput() {
  static FileStream stream(stdout);
  return stream;
}

TextStream& StandardError() {
  static FileStream stream(stderr);
  return stream;
}

Streams::Streams() : Streams(StandardOutput(), StandardError()) {}

}  // namespace mivra::core::platform
