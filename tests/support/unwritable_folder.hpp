#pragma once
// Makes a folder that this process cannot change, also when the tests run as
// root (who writes into a read-only folder anyway): the folder is made
// read-only and, for root, immutable (chattr +i), which binds root too.

#include <string>

namespace mivra::test {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::string path);
  // Makes the folder writable again.
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // "" when the folder really cannot be written to, else why not (for a
  // GTEST_SKIP: an immutable flag that this file system does not offer).
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  bool immutable_ = false;
  std::string failure_;
};

}  // namespace mivra::test
