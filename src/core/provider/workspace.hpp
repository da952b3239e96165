#pragma once
// What a back end works with besides its own input: how it reaches other
// hosts, where its lines go, and the project folder it works in.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/http/transport.hpp"
#include "core/platform/console.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::provider {

struct Workspace {
  http::Connector Connect;              // opens connections to the build service and other hosts
  platform::TextStream* Out = nullptr;  // progress and result lines
  // The project folder. Its files are named relative to it, as the messages
  // show them; "" is the current folder, where those names are the paths.
  std::string ProjectRoot;

  // The path to act on for a file of the project (an absolute one as it is).
  std::string Path(std::string_view relative) const {
    return platform::InFolder(ProjectRoot, relative);
  }

  // The project folder as an absolute path: the current folder's (the
  // system's error when it cannot be found) unless ProjectRoot is absolute.
  Result<std::string> AbsoluteRoot() const;
};

}  // namespace mivra::core::provider
