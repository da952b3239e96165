// mivra_build_service: the local build service as a program of its own, for
// the demo and the benchmarks. Serves a game fixture over HTTPS on 127.0.0.1
// with a CA made at start, until SIGINT or SIGTERM.
//
// Usage: mivra_build_service [--game FILE] [--distros N] [--close-connections]
//                            [--state-file FILE]
//   --game FILE          the game fixture (default: the sample game)
//   --distros N          replace the Android distros by N copies of the first
//   --close-connections  answer every request with "Connection: close"
//   --state-file FILE    write endpoint, CA file, game id and build key as
//                        JSON (mode 0600) once the service is up
// Prints "endpoint=...", "ca_file=..." and "game_id=..." lines when ready
// (never the build key), and "requests=N connections=M" when it stops.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/build_service_fixture.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(const std::string& problem) {
  std::cerr << "mivra_build_service: " << problem << "\n"
            << "usage: mivra_build_service [--game FILE] [--distros N] [--close-connections] "
               "[--state-file FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mivra::test;
  std::string game_file;
  std::string state_file;
  long distros = -1;
  BuildService::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--game") {
      const char* v = value();
      if (!v) return Usage("--game needs a file");
      game_file = v;
    } else if (arg == "--distros") {
      const char* v = value();
      if (!v) return Usage("--distros needs a number");
      distros = std::strtol(v, nullptr, 10);
    } else if (arg == "--close-connections") {
      options.close_connections = true;
    } else if (arg == "--state-file") {
      const char* v = value();
      if (!v) return Usage("--state-file needs a file");
      state_file = v;
    } else {
      return Usage("unknown argument " + arg);
    }
  }
  if (!HaveKeytool()) return Usage("keytool is needed to make the signing keystore");

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  try {
    FixtureGame game = game_file.empty() ? SampleGame() : LoadFixtureGame(game_file);
    if (distros >= 0) {
      FixtureDistro model;
      for (const auto& d : game.distros) {
        if (d.platform == "android") {
          model = d;
          break;
        }
      }
      std::erase_if(game.distros, [](const FixtureDistro& d) { return d.platform == "android"; });
      for (long n = 1; n <= distros; ++n) {
        FixtureDistro copy = model;
        char name[32];
        std::snprintf(name, sizeof name, "distro-%04ld", n);
        copy.name = name;
        copy.bundle_id = model.bundle_id + "." + std::to_string(n);
        game.distros.push_back(std::move(copy));
      }
    }
    BuildService service(std::move(game), options);
    if (!state_file.empty()) {
      const nlohmann::json state = {{"endpoint", service.Endpoint()},
                                    {"ca_file", GetTestCA().ca_file},
                                    {"game_id", service.Game().game_id},
                                    {"build_key", service.Game().build_key}};
      const std::string temp = state_file + ".tmp";
      const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return Usage("cannot write " + state_file);
      const std::string text = state.dump(2) + "\n";
      const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      if (!written || rename(temp.c_str(), state_file.c_str()) != 0) {
        return Usage("cannot write " + state_file);
      }
    }
    std::cout << "endpoint=" << service.Endpoint() << "\n"
              << "ca_file=" << GetTestCA().ca_file << "\n"
              << "game_id=" << service.Game().game_id << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::cout << "requests=" << service.Requests().size()
              << " connections=" << service.ConnectionCount() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "mivra_build_service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
