#include "support/build_service_fixture.hpp"

#include <sys/stat.h>

#include <filesystem>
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
  if (folder.path.empty()) folder.path = sample_service::MakeTempDir("mivra-test-keystores-");
  auto keystore = std::make_unique<Keystore>();
  keystore->path = folder.path + "/" + std::to_string(made.size()) + ".p12";
  sample_service::MakeKeystoreFile(keystore->path, alias, password);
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
  if (!slot) {
    slot = std::make_unique<Keystore>(sample_service::LoadOrMakeKeystore(
        std::string(MIVRA_TEST_CACHE_DIR) + "/keystore-" + alias, alias));
  }
  return *slot;
}

const Keystore& KeystoreWithImportedCA(const std::string& alias, const std::string& password) {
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
  if (folder.path.empty()) folder.path = sample_service::MakeTempDir("mivra-test-ca-keystores-");
  const std::string base = folder.path + "/" + std::to_string(made.size());
  const auto run = [](const std::vector<std::string>& argv, const RunOptions& options = {}) {
    const RunResult r = RunCommand(argv, options);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err + r.out);
  };
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".ca.key",
       "-out", base + ".ca.pem", "-days", "30", "-subj", "/CN=Mivra Test Import CA"});
  RunOptions with_password;
  with_password.env["MIVRA_TEST_STOREPASS"] = password;
  run({"keytool", "-importcert", "-noprompt", "-alias", "imported-ca", "-file", base + ".ca.pem",
       "-keystore", base + ".p12", "-storetype", "PKCS12", "-storepass:env",
       "MIVRA_TEST_STOREPASS"},
      with_password);
  sample_service::MakeKeystoreFile(base + ".p12", alias, password);
  auto keystore = std::make_unique<Keystore>();
  keystore->path = base + ".p12";
  keystore->bytes = ReadFileOrEmpty(keystore->path);
  keystore->password = password;
  slot = std::move(keystore);
  return *slot;
}

BuildService::BuildService(FixtureGame game) : BuildService(std::move(game), Options{}) {}

BuildService::BuildService(FixtureGame game, Options options)
    : game_(std::move(game)), options_(options), server_(std::make_unique<TestServer>(true)) {
  if (game_.build_key.empty()) game_.build_key = "bk-" + RandomHex(24);
  if (game_.icon_file.empty()) game_.icon_file = SampleIconPath();
  if (game_.keystore_password.empty() && HaveKeytool()) {
    game_.keystore_password = CachedKeystore(game_.key_alias).password;
  }
  Serve();
}

std::string BuildService::Authorization() const { return sample_service::Authorization(game_); }

nlohmann::json BuildService::DistrosAnswer(const std::string& platform) const {
  return sample_service::DistrosAnswer(game_, platform, Endpoint());
}

void BuildService::UseKeystore(const Keystore& keystore) {
  chosen_keystore_ = &keystore;
  game_.keystore_password = keystore.password;
  Serve();
}

void BuildService::Serve() {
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
  server_->RequireAuthorization(Authorization(), refusal);
  server_->SetRoutes(sample_service::GameRoutes(game_, Endpoint(), keystore_, options_));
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
