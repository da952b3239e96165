#pragma once
// A game as the build service knows it, read from a JSON description (see
// examples/sample-game/game.json), and the route table that answers the five
// build API operations for it: distros, parameters, themes, MSA certificates
// and the signing key, plus the game icons and, on request, the Digital
// Asset Links file of the game's App Link host.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sample_service/https_server.hpp"
#include "sample_service/keystore.hpp"

namespace mivra::sample_service {

// One distro of the game. `platform` is "android" or "ios".
struct FixtureDistro {
  std::string name{};
  std::string platform = "android";
  std::string display_name{};
  std::string description{};
  std::optional<std::vector<std::string>> domains{};  // nullopt: left out of the answer
  std::string bundle_id{};
  std::string variant_mode{};
  bool icon = false;  // serve the game's icon at /icons/<name>.png and name its URL
  nlohmann::json parameters = nlohmann::json::object();  // any JSON: wrong kinds too
  nlohmann::json theme = nlohmann::json::object();       // null: left out
};

struct FixtureMsaCert {
  std::string bundle_id;
  std::string cert_pem;
};

struct FixtureGame {
  std::string game_id = "1001";
  std::string build_key;          // the password of the service's basic authentication
  std::string keystore_password;  // the signing keystore's password
  std::string key_alias = "mivra";
  std::vector<FixtureDistro> distros;
  std::vector<FixtureMsaCert> msa_certs;
  std::string icon_file;     // the PNG served as every distro's icon
  bool asset_links = false;  // serve /.well-known/assetlinks.json for the Android distros
};

// The text that stands for the service's own address in parameter values
// ("{{endpoint}}/open" becomes "https://127.0.0.1:8443/open").
inline constexpr const char* kEndpointPlaceholder = "{{endpoint}}";

// Reads a game description; throws on a malformed one. The icon is the file
// "game_icon.png" beside it.
FixtureGame LoadFixtureGame(const std::string& path);

// The "Authorization" header value that the game's credentials give.
std::string Authorization(const FixtureGame& game);

// The answer of the distros operation for `platform`.
nlohmann::json DistrosAnswer(const FixtureGame& game, const std::string& platform,
                             const std::string& endpoint);

// The answer to a request without the game's credentials.
Route RefusalRoute();

struct RouteOptions {
  // Answer every request with "Connection: close", so each one needs a fresh
  // connection (for comparing against connection reuse).
  bool close_connections = false;
};

// Every route of the game served at `endpoint`. Without a keystore there is
// no signing key and no asset links file.
std::vector<std::pair<std::string, Route>> GameRoutes(const FixtureGame& game,
                                                      const std::string& endpoint,
                                                      const Keystore* keystore,
                                                      const RouteOptions& options = {});

// Standard base64 (RFC 4648, "=" filled).
std::string EncodeBase64(const std::string& bytes);

}  // namespace mivra::sample_service
