#include <cstdio>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "core/utils/interrupt.hpp"

int main(int argc, char** argv) {
  mivra::core::utils::InstallSignalHandling();
  mivra::cmd::RunContext ctx;
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = mivra::cmd::Execute(ctx, args);
  std::fflush(stdout);
  if (const int sig = mivra::core::utils::InterruptSignal(); sig != 0 && status != 0) {
    status = mivra::core::utils::InterruptedExitStatus(sig);
  }
  return status;
}
