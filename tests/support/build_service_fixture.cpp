/*
 * Stands in for the build service in tests, on a local TestServer or in-process through FakeWeb,
 * and makes the keystores it serves. The constructor creates one of the two, and later methods
 * choose by whether server_ is set. It fills the gaps in the game before Serve derives the
 * authorization and routes from it, so a change to the game or its keystore needs Serve again, as
 * in UseKeystore. Keystores are kept in cache folders and in maps that last as long as the
 * process, so the service can hold plain pointers to them.
 */
#include "support/build_service_fixture.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/config/config.hpp"
#include "sample_service/process.hpp"

namespace mivra::test {
namespace fs = std::filesystem;

namespace {

std::string FixturePath(const std::string& name) {
  return std::string(MIVRA_TEST_SUPPORT_DIR) + "/fixtures/" + name;
}

}  // namespace

FixtureGame SampleGame() { return LoadFixtureGame(FixturePath("sample_game.json")); }

std::string SampleIconPath() { return FixturePath("game_icon.png"); }

namespace {

// A name for cache folders that differs for every alias and password
// (FNV-1a, 64 bits), so no password appears in a path.
std::string CacheKey(const std::string& alias, const std::string& password) {
  uint64_t hash = 14695981039346656037ull;
  // The zero byte marks where the alias ends; without it "ab" with "c" and "a" with "bc" would
  // hash the same text.
  for (const char c : alias + '\0' + password) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return fmt::format("{:016x}", hash);
}

Keystore ReadKeystore(const std::string& dir) {
  Keystore keystore;
  keystore.path = dir + "/keystore.p12";
  keystore.bytes = ReadFileOrEmpty(keystore.path);
  keystore.password = ReadFileOrEmpty(dir + "/password");
  return keystore;
}

// Both makers in this file write the password last, so a folder with a password but no finished
// keystore is not expected, and one lacking either is not used.
bool KeystoreFolderUsable(const std::string& dir) {
  const Keystore keystore = ReadKeystore(dir);
  return !keystore.bytes.empty() && !keystore.password.empty();
}

void WritePassword(const std::string& dir, const std::string& password) {
  WriteFileOrDie(dir + "/password", password);
  chmod((dir + "/password").c_str(), 0600);
}

// Keystores made once per build tree (keytool starts a JVM), each loaded
// once per test process.
const Keystore& CachedInFolder(const std::string& name,
                               const std::function<void(const std::string&)>& make) {
  // The lock is held while a keystore is made, so threads asking for the same name do not both run
  // keytool. `make` must therefore not call back into this function, which would deadlock. If it
  // throws, the slot stays empty and a later call tries again.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Keystore>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = loaded[name];
  if (!slot)
    slot = std::make_unique<Keystore>(ReadKeystore(CachedFolder(name, make, KeystoreFolderUsable)));
  return *slot;
}

}  // namespace

// Both alias and password go into the folder name, so the same alias with another password gets a
// keystore of its own.
const Keystore& MakeKeystore(const std::string& alias, const std::string& password) {
  return CachedInFolder("keystore-" + CacheKey(alias, password), [&](const std::string& dir) {
    sample_service::MakeKeystoreFile(dir + "/keystore.p12", alias, password);
    chmod((dir + "/keystore.p12").c_str(), 0600);
    WritePassword(dir, password);
  });
}

// For callers that do not care about the password: it comes with the keystore, and the map is
// keyed by the alias alone.
const Keystore& CachedKeystore(const std::string& alias) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Keystore>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = loaded[alias];
  if (!slot) {
    slot = std::make_unique<Keystore>(sample_service::LoadOrMakeKeystore(
        std::string(MIVRA_TEST_CACHE_DIR) + "/keystore-" + alias, alias));
  }
  return *slot;
}

const Keystore& KeystoreWithImportedCA(const std::string& alias) {
  // The password is random at each making, so it cannot be part of the folder's name; later runs
  // read it back from the password file.
  return CachedInFolder("keystore-imported-ca-" + CacheKey(alias, ""), [&](const std::string& dir) {
    const std::string password = "ks-" + RandomHex(20);
    const auto run = [](const std::vector<std::string>& argv, const RunOptions& options = {}) {
      const RunResult r = RunCommand(argv, options);
      if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err + r.out);
    };
    // -nodes leaves the CA key unencrypted, since openssl would otherwise ask for a passphrase.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key",
         "-out", dir + "/ca.pem", "-days", "30", "-subj", "/CN=Mivra Test Import CA"});
    RunOptions with_password;
    // keytool reads the password from this variable, which keeps it out of the command line that
    // other processes can list.
    with_password.env["MIVRA_TEST_STOREPASS"] = password;
    run({"keytool", "-importcert", "-noprompt", "-alias", "imported-ca", "-file", dir + "/ca.pem",
         "-keystore", dir + "/keystore.p12", "-storetype", "PKCS12", "-storepass:env",
         "MIVRA_TEST_STOREPASS"},
        with_password);
    // Given the same file and password as the import above, so that the signing key joins the CA
    // certificate in one store.
    sample_service::MakeKeystoreFile(dir + "/keystore.p12", alias, password);
    chmod((dir + "/keystore.p12").c_str(), 0600);
    WritePassword(dir, password);
  });
}

BuildService::BuildService(FixtureGame game, Where where)
    : BuildService(std::move(game), Options{}, where) {}

BuildService::BuildService(FixtureGame game, Options options, Where where)
    : game_(std::move(game)), options_(options) {
  if (where == Where::kLocalServer) {
    server_ = std::make_unique<TestServer>(true);
  } else {
    // Names under .test are reserved, so no public host answers here; requests have to go through
    // the service's Connector().
    fake_ = std::make_unique<FakeWeb>("https://build.service.test");
  }
  if (game_.build_key.empty()) game_.build_key = "bk-" + RandomHex(24);
  if (game_.icon_file.empty()) game_.icon_file = SampleIconPath();
  // Without keytool the password stays empty and Serve looks for no keystore, so tests that need
  // none can still run.
  if (game_.keystore_password.empty() && HaveKeytool()) {
    game_.keystore_password = CachedKeystore(game_.key_alias).password;
  }
  // Must come last: the routes need the endpoint of the server made above and the values just
  // filled in.
  Serve();
}

std::string BuildService::Endpoint() const {
  return server_ ? server_->BaseUrl() : fake_->BaseUrl();
}

TestServer& BuildService::Server() {
  if (!server_) throw std::logic_error("this build service runs in-process, not on a server");
  return *server_;
}

core::http::Connector BuildService::Connector() {
  return server_ ? core::http::DefaultConnector() : fake_->Connector();
}

std::vector<nlohmann::json> BuildService::Requests() const {
  return server_ ? server_->Requests() : fake_->Requests();
}

std::string BuildService::Authorization() const { return sample_service::Authorization(game_); }

nlohmann::json BuildService::DistrosAnswer(const std::string& platform) const {
  return sample_service::DistrosAnswer(game_, platform, Endpoint());
}

void BuildService::UseKeystore(const Keystore& keystore) {
  // Only the address is kept, so the keystore must outlive this service. The password is copied
  // into the game before Serve, so the two match in the routes.
  chosen_keystore_ = &keystore;
  game_.keystore_password = keystore.password;
  Serve();
}

void BuildService::Serve() {
  // A keystore chosen by UseKeystore wins. Otherwise the alias's cached one serves if its password
  // is the game's, and a game with a password of its own gets a keystore made for that pair.
  if (chosen_keystore_ != nullptr) {
    keystore_ = chosen_keystore_;
  } else if (HaveKeytool()) {
    const Keystore& cached = CachedKeystore(game_.key_alias);
    keystore_ = cached.password == game_.keystore_password
                    ? &cached
                    : &MakeKeystore(game_.key_alias, game_.keystore_password);
  }
  TestServer::Route refusal = sample_service::RefusalRoute();
  if (options_.close_connections) refusal.headers["Connection"] = "close";
  const auto routes = sample_service::GameRoutes(game_, Endpoint(), keystore_, options_);
  if (server_) {
    server_->RequireAuthorization(Authorization(), refusal);
    server_->SetRoutes(routes);
  } else {
    fake_->RequireAuthorization(Authorization(), refusal);
    fake_->SetRoutes(routes);
  }
}

void BuildService::Answer(const std::string& path, const TestServer::Route& route) {
  if (server_) {
    server_->SetRoute(path, route);
  } else {
    fake_->SetRoute(path, route);
  }
}

void BuildService::Fail(const std::string& path, int status, const std::string& body,
                        const std::map<std::string, std::string>& headers) {
  TestServer::Route route;
  route.status = status;
  route.body = body;
  route.headers = headers;
  Answer(path, route);
}

size_t BuildService::ConnectionCount() const {
  // Counts distinct connection numbers: requests on 1, 1 and 2 make 2. A connection that carried
  // no request is not seen.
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
  // The profile holds the build key, so only the owner may read it.
  chmod(path.c_str(), 0600);
}

std::map<std::string, std::optional<std::string>> BuildService::Env(const std::string& home) const {
  // nullopt marks a variable as having no value, unlike an empty string, so that the developer's
  // own profile, data folder or proxy settings do not steer a run meant for this service.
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
