#pragma once
// Inside the Windows implementation: how the console-event handler stops a
// running child (a ChildId names a ChildHandles while the child runs).

#include "core/platform/signals.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform::win {

struct ChildHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // the child and everything it starts; null when none could be made
};

// Ends the child and everything it started, with exit code `code`.
void StopChild(ChildId id, UINT code);

}  // namespace mivra::core::platform::win
