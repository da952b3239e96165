#pragma once
// File descriptors: an owner that closes on every way out, and the loops
// that write or copy all of the bytes.

#include <string>
#include <string_view>

#include "core/utils/errors.hpp"

namespace mivra::core::utils {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; gives back close()'s result (0 when already closed).
  int Close();

 private:
  int fd_;
};

// Writes all of `data`, retrying short writes. `path` names the file in errors.
Status WriteAll(int fd, std::string_view data, const std::string& path);

// Copies what is left of `in` to `out`: in the kernel where it can, else
// through a 1 MiB buffer. The paths name the files in errors.
Status CopyFdContents(int in, int out, const std::string& source, const std::string& destination);

}  // namespace mivra::core::utils
