#include "support/build_service_fixture.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "core/config/config.hpp"
#include "core/utils/base64.hpp"

namespace mivra::test {
namespace fs = std::filesystem;

namespace {

std::string FixturePath(const std::string& name) {
  return std::string(MIVRA_TEST_SUPPORT_DIR) + "/fixtures/" + name;
}

std::string TextOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? "" : it->get<std::string>();
}

TestServer::Route JSONRoute(const nlohmann::json& body) {
  TestServer::Route route;
  route.body = body.dump();
  route.headers["Content-Type"] = "application/json";
  return route;
}

// The password reaches keytool through its environment, not its arguments.
void RunKeytool(const std::string& path, const std::string& alias, const std::string& password) {
  RunOptions options;
  options.env["MIVRA_TEST_STOREPASS"] = password;
  const RunResult r = RunCommand({"keytool",        "-genkeypair",
                                  "-keystore",      path,
                                  "-storetype",     "PKCS12",
                                  "-storepass:env", "MIVRA_TEST_STOREPASS",
                                  "-keypass:env",   "MIVRA_TEST_STOREPASS",
                                  "-alias",         alias,
                                  "-keyalg",        "RSA",
                                  "-keysize",       "2048",
                                  "-validity",      "3650",
                                  "-dname",         "CN=mivra test, O=mivra"},
                                 options);
  if (r.status != 0) throw std::runtime_error("keytool failed: " + r.err + r.out);
}

}  // namespace

FixtureGame LoadFixtureGame(const std::string& path) {
  const nlohmann::json json = nlohmann::json::parse(ReadFileOrEmpty(path));
  FixtureGame game;
  if (json.contains("game_id")) game.game_id = json.at("game_id").get<std::string>();
  game.build_key = TextOf(json, "build_key");
  game.keystore_password = TextOf(json, "keystore_password");
  if (json.contains("key_alias")) game.key_alias = json.at("key_alias").get<std::string>();
  for (const auto& item : json.value("distros", nlohmann::json::array())) {
    FixtureDistro d;
    d.name = item.at("distro").get<std::string>();
    d.platform = item.value("platform", "android");
    d.display_name = TextOf(item, "display_name");
    d.description = TextOf(item, "description");
    if (item.contains("domains") && !item.at("domains").is_null()) {
      d.domains = item.at("domains").get<std::vector<std::string>>();
    }
    d.bundle_id = TextOf(item, "bundle_id");
    d.variant_mode = TextOf(item, "variant_mode");
    d.icon = item.value("icon", false);
    d.parameters = item.value("parameters", nlohmann::json::object());
    d.theme = item.contains("theme") ? item.at("theme") : nlohmann::json::object();
    game.distros.push_back(std::move(d));
  }
  for (const auto& item : json.value("msa_certs", nlohmann::json::array())) {
    game.msa_certs.push_back({TextOf(item, "bundle_id"), TextOf(item, "cert_pem")});
  }
  return game;
}

FixtureGame SampleGame() { return LoadFixtureGame(FixturePath("sample_game.json")); }

std::string SampleIconPath() { return FixturePath("game_icon.png"); }

bool HaveKeytool() {
  static const bool have = RunCommand({"sh", "-c", "command -v keytool"}).status == 0;
  return have;
}

std::string RandomHex(size_t length) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) out.push_back(kHex[engine() % 16]);
  return out;
}

const Keystore& MakeKeystore(const std::string& alias, const std::string& password) {
  // keytool starts a JVM: make each keystore once per test process.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<Keystore>> made;
  static struct Folder {
    std::string path;
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } folder;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = made[{alias, password}];
  if (slot) return *slot;
  if (folder.path.empty()) {
    std::string templ = (fs::temp_directory_path() / "mivra-test-keystores-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    folder.path = templ;
  }
  auto keystore = std::make_unique<Keystore>();
  keystore->path = folder.path + "/" + std::to_string(made.size()) + ".p12";
  RunKeytool(keystore->path, alias, password);
  keystore->bytes = ReadFileOrEmpty(keystore->path);
  keystore->password = password;
  slot = std::move(keystore);
  return *slot;
}

const Keystore& CachedKeystore(const std::string& alias) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Keystore>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = loaded[alias];
  if (slot) return *slot;
  const std::string cache = MIVRA_TEST_CACHE_DIR;
  const std::string final_dir = cache + "/keystore-" + alias;
  if (!fs::exists(final_dir + "/password")) {
    // Made in a folder of its own and renamed into place, so test processes
    // running side by side all end up with the same keystore and password.
    fs::create_directories(cache);
    std::string templ = cache + "/.keystore-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed in " + cache);
    const std::string password = "ks-" + RandomHex(24);
    RunKeytool(templ + "/keystore.p12", alias, password);
    WriteFileOrDie(templ + "/password", password);
    chmod((templ + "/password").c_str(), 0600);
    std::error_code ec;
    fs::rename(templ, final_dir, ec);
    if (ec) fs::remove_all(templ, ec);  // another process was first
  }
  auto keystore = std::make_unique<Keystore>();
  keystore->path = final_dir + "/keystore.p12";
  keystore->bytes = ReadFileOrEmpty(keystore->path);
  keystore->password = ReadFileOrEmpty(final_dir + "/password");
  if (keystore->bytes.empty() || keystore->password.empty()) {
    throw std::runtime_error("broken keystore cache at " + final_dir);
  }
  slot = std::move(keystore);
  return *slot;
}

BuildService::BuildService(FixtureGame game) : BuildService(std::move(game), Options{}) {}

BuildService::BuildService(FixtureGame game, Options options)
    : game_(std::move(game)), options_(options), server_(std::make_unique<TestServer>(true)) {
  if (game_.build_key.empty()) game_.build_key = "bk-" + RandomHex(24);
  if (game_.keystore_password.empty() && HaveKeytool()) {
    game_.keystore_password = CachedKeystore(game_.key_alias).password;
  }
  Serve();
}

std::string BuildService::Authorization() const {
  return "Basic " + core::utils::EncodeBase64(game_.game_id + ":" + game_.build_key);
}

std::string BuildService::IconURL(const FixtureDistro& distro) const {
  return distro.icon ? Endpoint() + "/icons/" + distro.name + ".png" : "";
}

nlohmann::json BuildService::DistrosAnswer(const std::string& platform) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : game_.distros) {
    if (d.platform != platform) continue;
    nlohmann::json item = {{"distro", d.name},
                           {"platform", d.platform},
                           {"display_name", d.display_name},
                           {"description", d.description},
                           {"game_icon_url", IconURL(d)},
                           {"bundle_id", d.bundle_id},
                           {"variant_mode", d.variant_mode}};
    if (d.domains) item["domains"] = *d.domains;
    list.push_back(std::move(item));
  }
  return {{"distros", list}};
}

std::vector<std::pair<std::string, TestServer::Route>> BuildService::Routes() const {
  std::vector<std::pair<std::string, TestServer::Route>> routes;
  for (const char* platform : {"android", "ios"}) {
    routes.emplace_back(std::string("/v1/build/distros?platform=") + platform,
                        JSONRoute(DistrosAnswer(platform)));
  }
  std::set<std::string> bundle_ids;
  for (const auto& d : game_.distros) {
    routes.emplace_back("/v1/build/parameters?distro=" + d.name,
                        JSONRoute({{"distro", d.name}, {"parameters", d.parameters}}));
    nlohmann::json theme = {{"distro", d.name}};
    if (!d.theme.is_null()) theme["theme"] = d.theme;
    routes.emplace_back("/v1/build/theme?distro=" + d.name, JSONRoute(theme));
    if (d.icon) {
      TestServer::Route icon;
      icon.body_file = SampleIconPath();
      icon.headers["Content-Type"] = "image/png";
      icon.is_public = true;
      routes.emplace_back("/icons/" + d.name + ".png", icon);
    }
    bundle_ids.insert(d.bundle_id);
  }
  nlohmann::json all = nlohmann::json::array();
  for (const auto& c : game_.msa_certs) {
    all.push_back({{"bundle_id", c.bundle_id}, {"cert_pem", c.cert_pem}});
    bundle_ids.insert(c.bundle_id);
  }
  routes.emplace_back("/v1/build/msa-certs", JSONRoute({{"msa_certs", all}}));
  for (const auto& bundle_id : bundle_ids) {
    if (bundle_id.empty()) continue;
    nlohmann::json matching = nlohmann::json::array();
    for (const auto& c : game_.msa_certs) {
      if (c.bundle_id == bundle_id) {
        matching.push_back({{"bundle_id", c.bundle_id}, {"cert_pem", c.cert_pem}});
      }
    }
    routes.emplace_back("/v1/build/msa-certs?bundle_id=" + bundle_id,
                        JSONRoute({{"msa_certs", matching}}));
  }
  if (HaveKeytool()) {
    const Keystore& keystore = *keystore_;
    routes.emplace_back("/v1/build/signing-key?platform=android",
                        JSONRoute({{"platform", "android"},
                                   {"signing_key",
                                    {{"keystore", core::utils::EncodeBase64(keystore.bytes)},
                                     {"password", game_.keystore_password},
                                     {"key_alias", game_.key_alias}}}}));
  }
  if (options_.close_connections) {
    for (auto& [path, route] : routes) route.headers["Connection"] = "close";
  }
  return routes;
}

void BuildService::Serve() {
  if (HaveKeytool()) {
    const Keystore& cached = CachedKeystore(game_.key_alias);
    keystore_ = cached.password == game_.keystore_password
                    ? &cached
                    : &MakeKeystore(game_.key_alias, game_.keystore_password);
  }
  TestServer::Route refusal =
      JSONRoute({{"error", "unauthorized"}, {"message", "invalid game id or build key"}});
  refusal.status = 401;
  refusal.headers["x-trace-id"] = "trace-unauthorized";
  if (options_.close_connections) refusal.headers["Connection"] = "close";
  server_->RequireAuthorization(Authorization(), refusal);
  server_->SetRoutes(Routes());
}

void BuildService::Fail(const std::string& path, int status, const std::string& body,
                        const std::map<std::string, std::string>& headers) {
  TestServer::Route route;
  route.status = status;
  route.body = body;
  route.headers = headers;
  server_->SetRoute(path, route);
}

size_t BuildService::ConnectionCount() const {
  std::set<int> ids;
  for (const auto& request : Requests()) ids.insert(request.at("connection").get<int>());
  return ids.size();
}

std::string BuildService::ProfileYaml(const std::string& profile) const {
  return core::config::EncodeProfiles(
      {{profile, core::config::MivraOption{game_.game_id, game_.build_key, Endpoint()}}});
}

void BuildService::WriteProfile(const std::string& home, const std::string& profile) const {
  fs::create_directories(home + "/.mivra");
  const std::string path = home + "/.mivra/mivra.yaml";
  WriteFileOrDie(path, ProfileYaml(profile));
  chmod(path.c_str(), 0600);
}

std::map<std::string, std::optional<std::string>> BuildService::Env(const std::string& home) const {
  return {{"HOME", home},
          {"SSL_CERT_FILE", GetTestCA().ca_file},
          {"SSL_CERT_DIR", std::nullopt},
          {"MIVRA_PROFILE", std::nullopt},
          {"MIVRA_CONFIG_FILE", std::nullopt},
          {"MIVRA_DATA_DIR", std::nullopt},
          {"https_proxy", std::nullopt},
          {"HTTPS_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt}};
}

}  // namespace mivra::test
