// mivra-sample-service: a build service for trying mivra on one machine.
// Serves a sample game over HTTPS on 127.0.0.1 until Ctrl-C: its distros,
// build parameters, themes, icon, MSA certificates, a signing keystore made
// by keytool at first start, and the Digital Asset Links file of its App
// Link host (this service). Prints the commands that point mivra at it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "sample_service/game.hpp"
#include "sample_service/https_server.hpp"
#include "sample_service/keystore.hpp"
#include "sample_service/process.hpp"
#include "sample_service/tls.hpp"

namespace {
namespace fs = std::filesystem;
using namespace mivra::sample_service;

constexpr const char* kUsage =
    "usage: mivra-sample-service [--data DIR|FILE] [--port N] [--state-dir DIR]\n"
    "                            [--state-file FILE] [--quiet] [--distros N] "
    "[--close-connections]\n"
    "\n"
    "  --data DIR|FILE      the game: a folder holding game.json and game_icon.png, or a\n"
    "                       game JSON file (default: the bundled sample game)\n"
    "  --port N             port on 127.0.0.1 (default 8443; 0 picks a free one)\n"
    "  --state-dir DIR      where the CA, the signing keystore and the build key are\n"
    "                       kept between starts (default: $XDG_STATE_HOME or\n"
    "                       ~/.local/state, then mivra-sample-service)\n"
    "  --state-file FILE    once listening, write endpoint, ca_file, game_id,\n"
    "                       build_key_file and build_key as JSON (mode 0600)\n"
    "  --quiet              do not print one line per request\n"
    "  --distros N          replace the Android distros by N copies of the first\n"
    "                       (for benchmarks)\n"
    "  --close-connections  answer every request with \"Connection: close\"\n";

// Written by the signal handler and polled by Serve. volatile sig_atomic_t is a type that a
// handler may set portably.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Exit status 2 marks a wrong command line, while failures at run time end with 1.
int Usage(const std::string& problem) {
  std::cerr << "mivra-sample-service: " << problem << "\n" << kUsage;
  return 2;
}

// A word the shell takes literally.
std::string ShellQuote(const std::string& word) {
  // An empty word has to be quoted too, or the shell would drop it from the command.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-./:=@%+,") == std::string::npos) {
    return word;
  }
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted text is closed, an escaped
      // quote added and the text reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Follows the link that Linux keeps to the running program. An empty result makes DefaultData skip
// the installed location.
std::string ExecutableDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string();
}

std::string DefaultData() {
  const std::string dir = ExecutableDir();
  std::error_code ec;
  if (!dir.empty()) {
    // A program in /usr/bin finds /usr/share/mivra/sample-game. If that is not a folder, the path
    // fixed at build time is used.
    const fs::path installed = fs::path(dir) / ".." / "share" / "mivra" / "sample-game";
    if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec).string();
  }
  return MIVRA_SAMPLE_GAME_DIR;
}

std::string DefaultStateDir() {
  // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
  // next.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/mivra-sample-service";
  }
  const char* home = std::getenv("HOME");
  // Serve turns the empty result into a usage error that asks for --state-dir.
  if (home == nullptr || *home == '\0') return "";
  return std::string(home) + "/.local/state/mivra-sample-service";
}

// The build key of the game kept in the state folder: random, made once.
std::string BuildKeyFile(const std::string& state_dir, const std::string& game_id) {
  const std::string path = state_dir + "/build-key-" + game_id;
  // An empty file counts as missing. A key that is already there is kept, so a profile configured
  // earlier still works after a restart.
  if (ReadFileOrEmpty(path).empty()) WriteFileAtomically(path, "bk-" + RandomHex(32), 0600);
  return path;
}

std::string Describe(const FixtureGame& game) {
  std::string android, ios;
  for (const auto& d : game.distros) {
    // Any platform other than "ios" is listed under Android.
    std::string& list = d.platform == "ios" ? ios : android;
    list += (list.empty() ? "" : ", ") + d.name;
  }
  std::string out;
  if (!android.empty()) out += "  android distros: " + android + "\n";
  if (!ios.empty()) out += "  ios distros:     " + ios + "\n";
  return out;
}

// The parsed command line. An empty state_dir selects DefaultStateDir, and an empty state_file
// writes none. In distros, -1 keeps the game's own list, while 0 is a real request that removes
// every Android distro.
struct Args {
  std::string data;
  int port = 8443;
  std::string state_dir;
  std::string state_file;
  bool quiet = false;
  long distros = -1;
  bool close_connections = false;
};

// Runs the service from set-up to shutdown and returns the exit status; other failures leave as
// exceptions that main prints. The order matters: certificates must exist before the server
// starts, and the routes need its endpoint, whose port may be chosen only at that point.
int Serve(const Args& args) {
  // Checked up front, so that a missing tool is named at once instead of failing halfway through
  // set-up: python3 runs the server script, openssl makes the certificates and keytool the
  // keystore.
  for (const char* tool : {"python3", "openssl", "keytool"}) {
    if (!OnPath(tool)) {
      std::cerr << "mivra-sample-service: " << tool
                << " is not on PATH (Debian: run scripts/install-deps, or apt-get install "
                   "python3 openssl default-jdk-headless)\n";
      return 1;
    }
  }
  std::error_code ec;
  const std::string game_file =
      fs::is_directory(args.data, ec) ? args.data + "/game.json" : args.data;
  FixtureGame game = LoadFixtureGame(game_file);
  // Both name files of the state folder.
  for (const std::string* name : {&game.game_id, &game.key_alias}) {
    // A separator in either name would move "build-key-<game_id>" or "keystore-<key_alias>" to
    // another folder.
    if (name->empty() || *name == "." || *name == ".." ||
        name->find_first_of("/\\") != std::string::npos) {
      throw std::runtime_error("game_id and key_alias must be plain names, not \"" + *name + "\"");
    }
  }
  if (args.distros >= 0) {
    // The first Android distro is copied out before the erase below removes it from the list.
    FixtureDistro model;
    for (const auto& d : game.distros) {
      if (d.platform == "android") {
        model = d;
        break;
      }
    }
    std::erase_if(game.distros, [](const FixtureDistro& d) { return d.platform == "android"; });
    for (long n = 1; n <= args.distros; ++n) {
      FixtureDistro copy = model;
      char name[32];
      // Padding to four digits keeps names in numeric order when sorted as text, up to 9999: 7
      // gives "distro-0007". A larger number just grows longer, and 32 bytes hold any long.
      std::snprintf(name, sizeof name, "distro-%04ld", n);
      copy.name = name;
      // The number keeps the bundle ids distinct; it is not padded here, so copy 7 ends in ".7".
      copy.bundle_id = model.bundle_id + "." + std::to_string(n);
      game.distros.push_back(std::move(copy));
    }
  }

  const std::string state_dir = args.state_dir.empty() ? DefaultStateDir() : args.state_dir;
  if (state_dir.empty()) return Usage("no home folder: give --state-dir");
  fs::create_directories(state_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + state_dir + ": " + ec.message());
  // create_directories leaves an existing folder's permissions alone, so they are narrowed to the
  // owner here on every start.
  fs::permissions(state_dir, fs::perms::owner_all, fs::perm_options::replace, ec);

  const std::string tls_dir = state_dir + "/tls";
  // 86400 seconds is one day: files that would expire within a day of starting are replaced now.
  // The new authority has a new key, so clients must load ca.pem again, though its path stays the
  // same.
  if (!CertificateAuthorityUsable(tls_dir, 86400)) {
    std::cout << "making a certificate authority for 127.0.0.1 in " << tls_dir << std::endl;
    fs::create_directories(tls_dir);
    MakeCertificateAuthority(tls_dir, 825);
  }
  const CertificateAuthority ca = CertificateAuthorityIn(tls_dir);

  const std::string keystore_dir = state_dir + "/keystore-" + game.key_alias;
  // The same test that LoadOrMakeKeystore makes, repeated here only to announce the work before it
  // begins.
  if (!fs::exists(keystore_dir + "/password", ec)) {
    std::cout << "making the game's signing keystore with keytool (first start only)" << std::endl;
  }
  const Keystore keystore = LoadOrMakeKeystore(keystore_dir, game.key_alias);
  game.keystore_password = keystore.password;
  // key_file stays empty when the game file brings its own build key. The state file then carries
  // an empty build_key_file, and the printed configure line points to the game file instead.
  const std::string key_file = game.build_key.empty() ? BuildKeyFile(state_dir, game.game_id) : "";
  if (game.build_key.empty()) game.build_key = ReadFileOrEmpty(key_file);

  ServerOptions server_options;
  server_options.cert_file = ca.cert_file;
  server_options.key_file = ca.key_file;
  server_options.port = args.port;
  server_options.echo = !args.quiet;
  // The constructor returns once the server listens, so BaseUrl has the real port even when port 0
  // was asked for.
  HttpsServer server(server_options);
  const std::string endpoint = server.BaseUrl();
  RouteOptions route_options;
  route_options.close_connections = args.close_connections;
  Route refusal = RefusalRoute();
  if (args.close_connections) refusal.headers["Connection"] = "close";
  // Set before the routes, so that there is no moment when a non-public route answers without the
  // Authorization header.
  server.RequireAuthorization(Authorization(game), refusal);
  server.SetRoutes(GameRoutes(game, endpoint, &keystore, route_options));

  // Written after the routes are in place, so a script waiting for this file can send requests as
  // soon as it appears. Mode 0600 matters because the build key is inside.
  if (!args.state_file.empty()) {
    const nlohmann::json state = {{"endpoint", endpoint},
                                  {"ca_file", ca.ca_file},
                                  {"game_id", game.game_id},
                                  {"build_key_file", key_file},
                                  {"build_key", game.build_key}};
    WriteFileAtomically(args.state_file, state.dump(2) + "\n", 0600);
  }

  // The build key itself is never printed: the configure line reads its file.
  const std::string key_arg = key_file.empty() ? "<the build_key of " + ShellQuote(game_file) + ">"
                                               : "\"$(cat " + ShellQuote(key_file) + ")\"";
  std::cout << "mivra sample build service for game " << game.game_id << " at " << endpoint << "\n"
            << "  data:            " << game_file << "\n"
            << "  state:           " << state_dir << "\n"
            << Describe(game) << "\n"
            << "Point mivra at it from another shell:\n"
            << "  export SSL_CERT_FILE=" << ShellQuote(ca.ca_file) << "\n"
            << "  mivra configure --profile sample --game-id " << ShellQuote(game.game_id)
            << " --build-key " << key_arg << " --endpoint " << endpoint << "\n"
            << "  export MIVRA_PROFILE=sample\n"
            << "  mivra android list-distros\n"
            << "\n"
            << "Stop it with Ctrl-C." << std::endl;

  // Ctrl-C in a terminal reaches the server script too: look at the stop
  // flag before taking the script's end for a failure.
  while (true) {
    // A stop signal is acted on within about a tenth of a second, since the flag is looked at
    // after each sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_stop) break;
    if (!server.Running()) {
      std::cerr << "mivra-sample-service: the HTTPS server ended unexpectedly\n";
      return 1;
    }
  }
  size_t requests = 0;
  std::set<int> connections;
  // Counts distinct connection numbers in the log, which shows how far clients reuse connections:
  // ten requests over two connections print "requests=10 connections=2".
  for (const auto& request : server.Requests()) {
    ++requests;
    connections.insert(request.at("connection").get<int>());
  }
  std::cout << "requests=" << requests << " connections=" << connections.size() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  args.data = DefaultData();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option.
    // Gives null when the option came last.
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--data") {
      if (!(v = value())) return Usage("--data needs a folder or file");
      args.data = v;
    } else if (arg == "--port") {
      if (!(v = value())) return Usage("--port needs a number");
      char* end = nullptr;
      const long port = std::strtol(v, &end, 10);
      // An empty text parses as 0 with nothing left over, hence the test of *v. In "80x" parsing
      // stops at the x and the value is refused; a number too big for long is clamped and fails
      // the range test.
      if (*v == '\0' || *end != '\0' || port < 0 || port > 65535)
        return Usage(std::string("bad --port ") + v);
      args.port = static_cast<int>(port);
    } else if (arg == "--state-dir") {
      if (!(v = value())) return Usage("--state-dir needs a folder");
      args.state_dir = v;
    } else if (arg == "--state-file") {
      if (!(v = value())) return Usage("--state-file needs a file");
      args.state_file = v;
    } else if (arg == "--quiet") {
      args.quiet = true;
    } else if (arg == "--distros") {
      if (!(v = value())) return Usage("--distros needs a number");
      char* end = nullptr;
      args.distros = std::strtol(v, &end, 10);
      // Negative counts are refused, which keeps -1 free to mean that the option was not given.
      if (*v == '\0' || *end != '\0' || args.distros < 0)
        return Usage(std::string("bad --distros ") + v);
    } else if (arg == "--close-connections") {
      args.close_connections = true;
    } else {
      return Usage("unknown argument " + arg);
    }
  }

  // Installed before Serve runs, so a signal during set-up is remembered in g_stop until the wait
  // loop first looks at it.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  // Errors thrown anywhere in set-up end here as one line on standard error and status 1.
  // Unwinding also destroys a server that was already started.
  try {
    return Serve(args);
  } catch (const std::exception& e) {
    std::cerr << "mivra-sample-service: " << e.what() << "\n";
    return 1;
  }
}
