#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/root.hpp"
#include "core/http/transport.hpp"
#include "core/platform/console.hpp"
#include "core/platform/env.hpp"
#include "core/platform/signals.hpp"

int main(int argc, char** argv) {
  namespace platform = mivra::core::platform;
  platform::ConfigureConsole();
  if (platform::StartedFromFileManager()) {
    std::fputs("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n",
               stderr);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  // The run works with the real system: the network, the process's standard
  // streams, the user's home folder, and the current folder as the project.
  mivra::cmd::RunContext ctx;
  ctx.Connect = mivra::core::http::DefaultConnector();
  ctx.Streams = platform::Streams(platform::StandardOutput(), platform::StandardError());
  ctx.Home = platform::HomeDir();
  ctx.ProjectRoot = "";
  // Until then a signal ends the process as it would any program: only
  // parsing, help and version texts have run, and nothing is left behind.
  ctx.BeforeWork = platform::InstallSignalHandling;
  int status = 1;
  try {
    status = mivra::cmd::Execute(ctx, platform::Arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Running out of memory unwinds like any error: temporary files and
    // folders are removed by their owners, replaced files stay whole.
    ctx.Streams.Out().Flush();
    ctx.Streams.Err().Write("Error: out of memory\n");
  } catch (const std::length_error&) {
    ctx.Streams.Out().Flush();
    ctx.Streams.Err().Write("Error: out of memory\n");
  }
  ctx.Streams.Out().Flush();
  if (const int sig = platform::InterruptSignal(); sig != 0 && status != 0) {
    status = platform::InterruptedExitStatus(sig);
  }
  return status;
}
