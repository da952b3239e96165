#pragma once
// A local build service for tests: a game described by a JSON
// fixture (tests/support/fixtures/sample_game.json) served over HTTPS on
// 127.0.0.1 by a TestServer (or answered in-process by a FakeWeb), answering the five build API
// operations, the game icons (a real PNG) and checking basic authentication. The signing key it
// serves holds a real PKCS#12 keystore made by keytool.
//
// Typical use:
//   BuildService service(SampleGame());
//   service.WriteProfile(home);            // ~/.mivra/mivra.yaml for the game
//   RunMivra({"android", "init", ...}, {.env = service.Env(home)});
//   service.Requests();                    // what the client asked

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/transport.hpp"
#include "sample_service/game.hpp"
#include "sample_service/keystore.hpp"
#include "support/fake_web.hpp"
#include "support/test_support.hpp"

namespace mivra::test {

// The game model and its routes are the sample build service's own
// (tools/sample_service), so the tests and `mivra-sample-service` answer alike.
using sample_service::FixtureDistro;
using sample_service::FixtureGame;
using sample_service::FixtureMsaCert;
using sample_service::Keystore;
using sample_service::RandomHex;

// Reads a game fixture file; throws on a malformed one.
using sample_service::LoadFixtureGame;

// The default answer with `change` made to it, for tables of answers.
template <class Change>
TestServer::Route RouteWith(Change change) {
  TestServer::Route route;
  change(route);
  return route;
}

// One row of a table of service answers: the answer, and the one error line
// a run ends with.
struct AnswerCase {
  std::string name;
  TestServer::Route route;
  std::string err;
};
// The test game: android distros alpha (applog, qq, icon), beta (NVS
// tencentcloud_v2, icon), gamma (no icon, no theme) and the ios distro app_store.
FixtureGame SampleGame();
// The PNG served as every distro's icon.
std::string SampleIconPath();

// Whether keytool can be run (tests that need a keystore skip without it).
using sample_service::HaveKeytool;

// A PKCS#12 keystore made by keytool with one RSA key under `alias`, the key
// password equal to the store password. Made once per alias and password for
// all test processes of the build tree (in the test cache folder). Throws
// when keytool fails.
const Keystore& MakeKeystore(const std::string& alias, const std::string& password);
// A keystore for `alias` with a random password, made once per build tree
// and kept in the test cache folder (keytool takes seconds; every test
// process would otherwise pay for it).
const Keystore& CachedKeystore(const std::string& alias);

// A PKCS#12 keystore made by keytool into which a CA certificate (made by
// the openssl command, subject "CN=Mivra Test Import CA") was imported with
// -importcert before -genkeypair made the key under `alias`, so the store
// lists the CA's certificate before the key's own. Its password is random;
// made once per alias for all test processes; throws when a tool fails.
const Keystore& KeystoreWithImportedCA(const std::string& alias);

class BuildService {
 public:
  using Options = sample_service::RouteOptions;
  // Where the service runs: the local HTTPS test service (for the program
  // run as a process, or to prove the real transport), or in this process
  // behind Connector() (for components that take a Connector).
  enum class Where { kLocalServer, kInProcess };

  explicit BuildService(FixtureGame game, Where where = Where::kLocalServer);
  BuildService(FixtureGame game, Options options, Where where = Where::kLocalServer);

  const FixtureGame& Game() const { return game_; }
  // Change the game, then call Serve() to publish it.
  FixtureGame& MutableGame() { return game_; }
  void Serve();

  std::string Endpoint() const;
  // The local server; only with Where::kLocalServer.
  TestServer& Server();
  // Opens connections to the service: the real transport for the local
  // server, the in-process one otherwise.
  core::http::Connector Connector();
  const Keystore& KeystoreFile() const { return *keystore_; }
  // Serves `keystore` (which must outlive the service) as the game's signing
  // keystore, with its password, from now on.
  void UseKeystore(const Keystore& keystore);
  // The "Authorization" header value the service accepts.
  std::string Authorization() const;

  // Answers one raw path and query with `route`, replacing its normal answer.
  void Answer(const std::string& path, const TestServer::Route& route);

  // Answers one raw path and query with a failure (error status, body,
  // headers such as x-trace-id), replacing its normal answer.
  void Fail(const std::string& path, int status, const std::string& body,
            const std::map<std::string, std::string>& headers = {});

  // Requests received so far (method, path with query, headers, connection).
  std::vector<nlohmann::json> Requests() const;
  // Distinct connections those requests came over.
  size_t ConnectionCount() const;

  // The profile file text for the game (game id, build key, this endpoint).
  std::string ProfileYaml(const std::string& profile = "default") const;
  // Writes <home>/.mivra/mivra.yaml (mode 0600) with ProfileYaml().
  void WriteProfile(const std::string& home, const std::string& profile = "default") const;
  // Environment for running mivra against the service: HOME and SSL_CERT_FILE.
  std::map<std::string, std::optional<std::string>> Env(const std::string& home) const;

  // The JSON answers, for tests that compare what the client stored.
  nlohmann::json DistrosAnswer(const std::string& platform) const;

 private:
  FixtureGame game_;
  Options options_;
  std::unique_ptr<TestServer> server_;  // one of these two
  std::unique_ptr<FakeWeb> fake_;
  const Keystore* keystore_ = nullptr;
  const Keystore* chosen_keystore_ = nullptr;  // set by UseKeystore
};

}  // namespace mivra::test
