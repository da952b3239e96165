/*
 * Turns a JSON game description into a table of ready-made HTTP answers. LoadFixtureGame fills a
 * FixtureGame, and GameRoutes walks its distros and certificates to produce pairs of request path
 * and Route. The bodies are built up front, so the endpoint must be known before GameRoutes is
 * called: it is written into icon URLs and parameter values. Authorization and RefusalRoute supply
 * the credential check separately and are not part of the table. The functions share no state
 * beyond the arguments passed in.
 */
#include "sample_service/game.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include "sample_service/process.hpp"

namespace mivra::sample_service {
namespace fs = std::filesystem;

namespace {

// A missing key and an explicit null both give an empty string; any other value that is not a
// string makes get throw.
std::string TextOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? "" : it->get<std::string>();
}

Route JSONRoute(const nlohmann::json& body) {
  Route route;
  route.body = body.dump();
  route.headers["Content-Type"] = "application/json";
  return route;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches at every position and
// the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// String values naming the service's own address get the real one.
nlohmann::json WithEndpoint(nlohmann::json parameters, const std::string& endpoint) {
  // Parameters of the wrong kind, such as an array, pass through unchanged. In an object just the
  // top-level strings are rewritten; strings inside nested objects or arrays keep the placeholder.
  if (!parameters.is_object()) return parameters;
  for (auto& [key, value] : parameters.items()) {
    if (value.is_string()) {
      value = ReplaceAll(value.get<std::string>(), kEndpointPlaceholder, endpoint);
    }
  }
  return parameters;
}

// The path must stay the same as the icon route in GameRoutes, or the announced URL leads nowhere.
std::string IconURL(const FixtureDistro& distro, const std::string& endpoint) {
  return distro.icon ? endpoint + "/icons/" + distro.name + ".png" : "";
}

// Statements cover Android distros with a bundle id; they share one fingerprint because a single
// keystore signs for the whole game.
nlohmann::json AssetLinks(const FixtureGame& game, const Keystore& keystore) {
  const std::string fingerprint = CertificateFingerprint(keystore);
  nlohmann::json statements = nlohmann::json::array();
  for (const auto& d : game.distros) {
    if (d.platform != "android" || d.bundle_id.empty()) continue;
    statements.push_back({{"relation", {"delegate_permission/common.handle_all_urls"}},
                          {"target",
                           {{"namespace", "android_app"},
                            {"package_name", d.bundle_id},
                            {"sha256_cert_fingerprints", {fingerprint}}}}});
  }
  return statements;
}

}  // namespace

FixtureGame LoadFixtureGame(const std::string& path) {
  // An unreadable file and an empty one both arrive as empty text, so they end in the same error.
  const std::string text = ReadFileOrEmpty(path);
  if (text.empty()) throw std::runtime_error("cannot read the game description " + path);
  const nlohmann::json json = nlohmann::json::parse(text);
  FixtureGame game;
  // Unlike TextOf, a null here throws; leaving the key out keeps the default id.
  if (json.contains("game_id")) game.game_id = json.at("game_id").get<std::string>();
  game.build_key = TextOf(json, "build_key");
  game.keystore_password = TextOf(json, "keystore_password");
  if (json.contains("key_alias")) game.key_alias = json.at("key_alias").get<std::string>();
  game.asset_links = json.value("asset_links", false);
  for (const auto& item : json.value("distros", nlohmann::json::array())) {
    FixtureDistro d;
    d.name = item.at("distro").get<std::string>();
    d.platform = item.value("platform", "android");
    d.display_name = TextOf(item, "display_name");
    d.description = TextOf(item, "description");
    // Absent or null domains stay nullopt and are left out of the answer, while an empty array is
    // kept and sent as an empty array.
    if (item.contains("domains") && !item.at("domains").is_null()) {
      d.domains = item.at("domains").get<std::vector<std::string>>();
    }
    d.bundle_id = TextOf(item, "bundle_id");
    d.variant_mode = TextOf(item, "variant_mode");
    d.icon = item.value("icon", false);
    d.parameters = item.value("parameters", nlohmann::json::object());
    // An explicit null is kept as null, which makes GameRoutes omit the theme; a missing key
    // becomes an empty object, which is sent.
    d.theme = item.contains("theme") ? item.at("theme") : nlohmann::json::object();
    game.distros.push_back(std::move(d));
  }
  for (const auto& item : json.value("msa_certs", nlohmann::json::array())) {
    game.msa_certs.push_back({TextOf(item, "bundle_id"), TextOf(item, "cert_pem")});
  }
  // The path is only composed here, without checking that the icon exists. A bare "game.json" has
  // an empty parent, giving the relative "game_icon.png".
  game.icon_file = (fs::path(path).parent_path() / "game_icon.png").string();
  return game;
}

std::string EncodeBase64(const std::string& bytes) {
  // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a terminating NUL,
  // hence the extra byte. For 4 bytes the buffer is 4 * 2 + 1 = 9 and the call returns 8, so the
  // resize drops the NUL. Empty input gives an empty string.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Joins id and key with a colon before encoding: id "1001" with an empty key gives "Basic
// MTAwMTo=".
std::string Authorization(const FixtureGame& game) {
  return "Basic " + EncodeBase64(game.game_id + ":" + game.build_key);
}

// A platform without distros still gets a well-formed answer, with an empty list.
nlohmann::json DistrosAnswer(const FixtureGame& game, const std::string& platform,
                             const std::string& endpoint) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : game.distros) {
    if (d.platform != platform) continue;
    nlohmann::json item = {{"distro", d.name},
                           {"platform", d.platform},
                           {"display_name", d.display_name},
                           {"description", d.description},
                           {"game_icon_url", IconURL(d, endpoint)},
                           {"bundle_id", d.bundle_id},
                           {"variant_mode", d.variant_mode}};
    if (d.domains) item["domains"] = *d.domains;
    list.push_back(std::move(item));
  }
  return {{"distros", list}};
}

Route RefusalRoute() {
  Route refusal =
      JSONRoute({{"error", "unauthorized"}, {"message", "invalid game id or build key"}});
  refusal.status = 401;
  refusal.headers["x-trace-id"] = "trace-unauthorized";
  return refusal;
}

// The query string is part of each path, and names and bundle ids are inserted without URL
// escaping. Repeated distro names yield repeated paths in the vector; HttpsServer::SetRoutes lets
// the later one win.
std::vector<std::pair<std::string, Route>> GameRoutes(const FixtureGame& game,
                                                      const std::string& endpoint,
                                                      const Keystore* keystore,
                                                      const RouteOptions& options) {
  std::vector<std::pair<std::string, Route>> routes;
  for (const char* platform : {"android", "ios"}) {
    routes.emplace_back(std::string("/v1/build/distros?platform=") + platform,
                        JSONRoute(DistrosAnswer(game, platform, endpoint)));
  }
  // A set, because distros may share a bundle id and certificates may repeat one: each distinct id
  // gets a single route. Ids known from a distro alone are included too and answer with an empty
  // certificate list.
  std::set<std::string> bundle_ids;
  for (const auto& d : game.distros) {
    routes.emplace_back(
        "/v1/build/parameters?distro=" + d.name,
        JSONRoute({{"distro", d.name}, {"parameters", WithEndpoint(d.parameters, endpoint)}}));
    nlohmann::json theme = {{"distro", d.name}};
    if (!d.theme.is_null()) theme["theme"] = d.theme;
    routes.emplace_back("/v1/build/theme?distro=" + d.name, JSONRoute(theme));
    if (d.icon) {
      Route icon;
      icon.body_file = game.icon_file;
      icon.headers["Content-Type"] = "image/png";
      icon.is_public = true;
      routes.emplace_back("/icons/" + d.name + ".png", icon);
    }
    bundle_ids.insert(d.bundle_id);
  }
  nlohmann::json all = nlohmann::json::array();
  for (const auto& c : game.msa_certs) {
    all.push_back({{"bundle_id", c.bundle_id}, {"cert_pem", c.cert_pem}});
    bundle_ids.insert(c.bundle_id);
  }
  routes.emplace_back("/v1/build/msa-certs", JSONRoute({{"msa_certs", all}}));
  for (const auto& bundle_id : bundle_ids) {
    // Distros and certificates without a bundle id put an empty string in the set; it gets no
    // route of its own.
    if (bundle_id.empty()) continue;
    nlohmann::json matching = nlohmann::json::array();
    for (const auto& c : game.msa_certs) {
      if (c.bundle_id == bundle_id) {
        matching.push_back({{"bundle_id", c.bundle_id}, {"cert_pem", c.cert_pem}});
      }
    }
    routes.emplace_back("/v1/build/msa-certs?bundle_id=" + bundle_id,
                        JSONRoute({{"msa_certs", matching}}));
  }
  // The keystore bytes are binary, so they travel as base64 inside the JSON. The asset links
  // depend on the same keystore for their fingerprint, which is why they are nested here.
  if (keystore != nullptr) {
    routes.emplace_back("/v1/build/signing-key?platform=android",
                        JSONRoute({{"platform", "android"},
                                   {"signing_key",
                                    {{"keystore", EncodeBase64(keystore->bytes)},
                                     {"password", game.keystore_password},
                                     {"key_alias", game.key_alias}}}}));
    if (game.asset_links) {
      Route links = JSONRoute(AssetLinks(game, *keystore));
      links.is_public = true;
      routes.emplace_back("/.well-known/assetlinks.json", links);
    }
  }
  // Must stay after the last route is added, since it touches just the routes already in the
  // vector. The answer from RefusalRoute is built elsewhere and does not get this header.
  if (options.close_connections) {
    for (auto& [path, route] : routes) route.headers["Connection"] = "close";
  }
  return routes;
}

}  // namespace mivra::sample_service
