#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "core/utils/interrupt.hpp"

int main(int argc, char** argv) {
  mivra::core::utils::InstallSignalHandling();
  mivra::cmd::RunContext ctx;
  int status = 1;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    status = mivra::cmd::Execute(ctx, args);
  } catch (const std::bad_alloc&) {
    // Running out of memory unwinds like any error: temporary files and
    // folders are removed by their owners, replaced files stay whole.
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
  } catch (const std::length_error&) {
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
  }
  std::fflush(stdout);
  if (const int sig = mivra::core::utils::InterruptSignal(); sig != 0 && status != 0) {
    status = mivra::core::utils::InterruptedExitStatus(sig);
  }
  return status;
}
