/*
 * Runs the client's build API calls against a FakeWeb and checks how the JSON answers turn into
 * model values or error messages. The fixture connects a client to the fake, Serve sets the answer
 * for a path, and Paths lists what the client really asked for. The last test needs no client and
 * calls the conversion function directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/http/client.hpp"
#include "core/model/wire.hpp"
#include "support/fake_web.hpp"

namespace mivra::core::http {
namespace {

using test::FakeWeb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class BuildApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The endpoint and the connector both come from the fake, so the client's requests end up
    // there. If this fails, the ASSERT below keeps the test body from running, and client_ is
    // never used while empty.
    auto client = NewClient({WithUsername("1001"), WithPassword("k"), WithEndpoint(web_.BaseUrl())},
                            web_.Connector());
    ASSERT_TRUE(client.ok());
    client_.emplace(std::move(client).value());
  }
  // The path includes the query string, so two queries to one endpoint are two routes. Serving a
  // path again replaces its answer, which the table tests rely on.
  void Serve(const std::string& path, const std::string& body) {
    FakeWeb::Route route;
    route.body = body;
    web_.SetRoute(path, route);
  }
  // Lists the requests in the order they were made, query strings included, so a test can also see
  // that no extra request was sent.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : web_.Requests()) paths.push_back(r["path"]);
    return paths;
  }

  // Declared before client_ and so destroyed after it, as the client is built on this object's
  // connector.
  FakeWeb web_;
  std::optional<HttpClient> client_;
};

TEST_F(BuildApiTest, ListDistrosConvertsAndLaterDuplicatesWin) {
  // The third entry for a replaces the first as a whole and is not merged with it: the icon URL
  // and the variant mode, which only the first one has, end up empty. The null entry adds nothing,
  // and the unknown key is passed over.
  Serve("/v1/build/distros?platform=android", R"({"distros":[
    {"distro":"a","platform":"android","display_name":"A","description":"first",
     "game_icon_url":"https://i/a.png","domains":["sdk"],"bundle_id":"com.a","variant_mode":"m1"},
    {"distro":"b","domains":null},
    null,
    {"distro":"a","description":"third","domains":["qq","sdk"],"bundle_id":"com.a3","unknown":{"x":1}}
  ]})");
  auto distros = client_->ListDistros("android");
  ASSERT_TRUE(distros.ok()) << distros.error().Message();
  ASSERT_EQ(distros->Distros.size(), 2u);
  const model::Distro& a = distros->Distros.at("a");
  EXPECT_EQ(a.Name, "a");
  EXPECT_EQ(a.Description, "third");
  EXPECT_EQ(a.BundleId, "com.a3");
  EXPECT_EQ(a.IconURL, "");
  EXPECT_EQ(a.VariantMode, "");
  EXPECT_THAT(*a.Domains, ElementsAre("qq", "sdk"));
  // A null list stays apart from a list with entries: the optional is left without a value.
  EXPECT_FALSE(distros->Distros.at("b").Domains.has_value());
  EXPECT_THAT(Paths(), ElementsAre("/v1/build/distros?platform=android"));
}

// An empty list, a missing key and a null all mean no distros, and none of them is an error.
TEST_F(BuildApiTest, ListDistrosEmptyOrMissingGivesAnEmptyMap) {
  for (const char* body : {R"({"distros":[]})", R"({})", R"({"distros":null})"}) {
    Serve("/v1/build/distros?platform=ios", body);
    auto distros = client_->ListDistros("ios");
    ASSERT_TRUE(distros.ok()) << body;
    EXPECT_TRUE(distros->Distros.empty()) << body;
  }
}

// The message gives the kind that was found, the key and the kind that was wanted. A wrong element
// inside domains is reported under the key of its list, and an entry that is no object under the
// name of the type it should fill.
TEST_F(BuildApiTest, WrongKindsFailTheDecoding) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"distros":{}})", "json: cannot read object value of \"distros\" as array"},
      {R"({"distros":[{"distro":1}]})", "json: cannot read number value of \"distro\" as string"},
      {R"({"distros":[{"domains":"sdk"}]})",
       "json: cannot read string value of \"domains\" as array of strings"},
      {R"({"distros":[{"domains":[1]}]})",
       "json: cannot read number value of \"domains\" as string"},
      {R"({"distros":["a"]})", "json: cannot read a string as Distro"},
      {R"([])", "json: cannot read an array as DistrosResponse"},
  };
  for (const auto& c : cases) {
    Serve("/v1/build/distros?platform=android", c.body);
    auto distros = client_->ListDistros("android");
    ASSERT_FALSE(distros.ok()) << c.body;
    EXPECT_EQ(distros.error().Message(), c.message) << c.body;
  }
}

TEST_F(BuildApiTest, ListParametersAndTheme) {
  // The answers for x are filled in and those for y leave the key out, to show the difference
  // between the two calls: missing parameters give an empty map, a missing theme gives no value at
  // all.
  Serve("/v1/build/parameters?distro=x", R"({"distro":"x","parameters":{"k":"v","n":null}})");
  Serve("/v1/build/theme?distro=x", R"({"distro":"x","theme":{"primary":"#fff"}})");
  Serve("/v1/build/parameters?distro=y", R"({"distro":"y"})");
  Serve("/v1/build/theme?distro=y", R"({"distro":"y"})");

  auto x = client_->ListParameters("x");
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->DistroName, "x");
  // A null value turns into an empty string and its key is kept. The extra parentheses stop the
  // macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(x->Parameters, (base::StringMap{{"k", "v"}, {"n", ""}}));
  auto theme = client_->GetDistroTheme("x");
  ASSERT_TRUE(theme.ok());
  EXPECT_EQ(*theme, (base::StringMap{{"primary", "#fff"}}));

  auto y = client_->ListParameters("y");
  ASSERT_TRUE(y.ok());
  EXPECT_TRUE(y->Parameters.empty());
  auto no_theme = client_->GetDistroTheme("y");
  ASSERT_TRUE(no_theme.ok());
  EXPECT_FALSE(no_theme->has_value());

  // A theme value that is a number is refused, not turned into text.
  Serve("/v1/build/theme?distro=z", R"({"theme":{"primary":1}})");
  EXPECT_FALSE(client_->GetDistroTheme("z").ok());
}

TEST_F(BuildApiTest, MsaCertsWithAndWithoutFilter) {
  // The carriage returns are there on purpose: the certificate text has to come back with its line
  // ends as they were sent.
  const std::string pem = "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n";
  // The inner braces make a list of one object and one null. Unlike in the list of distros, the
  // null here still yields an entry, one with empty fields.
  nlohmann::json all = {{"msa_certs", {{{"bundle_id", "com.a"}, {"cert_pem", pem}}, nullptr}}};
  Serve("/v1/build/msa-certs", all.dump());
  Serve("/v1/build/msa-certs?bundle_id=com.a",
        R"({"msa_certs":[{"bundle_id":"com.a","cert_pem":"P"}]})");

  // An empty bundle id leaves the query out of the request altogether, as the first recorded path
  // shows.
  auto certs = client_->GetMSACert("");
  ASSERT_TRUE(certs.ok());
  ASSERT_EQ(certs->Certs.size(), 2u);
  EXPECT_EQ(certs->Certs[0].BundleId, "com.a");
  EXPECT_EQ(certs->Certs[0].CertPem, pem);  // bytes unchanged
  EXPECT_EQ(certs->Certs[1].BundleId, "");
  EXPECT_EQ(certs->Certs[1].CertPem, "");
  auto filtered = client_->GetMSACert("com.a");
  ASSERT_TRUE(filtered.ok());
  ASSERT_EQ(filtered->Certs.size(), 1u);
  EXPECT_THAT(Paths(), ElementsAre("/v1/build/msa-certs", "/v1/build/msa-certs?bundle_id=com.a"));
}

TEST_F(BuildApiTest, AndroidSigningKeyDecodesTheKeystore) {
  // The length is passed because the third byte is zero, where a plain C string would end. This
  // shows that the decoded keystore is handled as bytes, not as text.
  const std::string keystore("\x30\x82\x00\xff\x01binary", 11);
  nlohmann::json answer = {
      {"platform", "android"},
      {"signing_key",
       {{"keystore", base::EncodeBase64(keystore)}, {"password", "pw"}, {"key_alias", "alias"}}}};
  Serve("/v1/build/signing-key?platform=android", answer.dump());
  auto key = client_->GetSigningKey("android");
  ASSERT_TRUE(key.ok()) << key.error().Message();
  const auto& android = std::get<model::AndroidSigningKey>(*key);
  EXPECT_EQ(android.Keystore, keystore);
  EXPECT_EQ(android.Password, "pw");
  // The answer carries a single password, which fills both the keystore's password and the key's.
  EXPECT_EQ(android.KeyPassword, "pw");
  EXPECT_EQ(android.KeyAlias, "alias");
  EXPECT_EQ(android.TraceId, "");
  EXPECT_THAT(Paths(), ElementsAre("/v1/build/signing-key?platform=android"));
}

// An answer without a signing key is not an error; the fields are left empty, and the caller has
// to check for that.
TEST_F(BuildApiTest, AndroidSigningKeyWithoutValueIsEmpty) {
  Serve("/v1/build/signing-key?platform=android", R"({"platform":"android"})");
  auto key = client_->GetSigningKey("android");
  ASSERT_TRUE(key.ok());
  const auto& android = std::get<model::AndroidSigningKey>(*key);
  EXPECT_EQ(android.Keystore, "");
  EXPECT_EQ(android.Password, "");
  EXPECT_EQ(android.KeyAlias, "");
}

TEST_F(BuildApiTest, AndroidSigningKeyFailures) {
  struct Case {
    std::string signing_key;
    std::string message;
  };
  // The number in the base64 messages is the offset of the first bad byte: 4 for "QUJD$", where
  // four good characters come before the $. "QUI" lacks its padding and fails at its end, 3, and
  // "QU-D" fails at 2 because the dash belongs only to the URL alphabet.
  const std::vector<Case> cases = {
      {R"({"keystore":"QUJD$"})", "illegal base64 data at input byte 4"},
      {R"({"keystore":"QUI"})", "illegal base64 data at input byte 3"},
      {R"({"keystore":"QU-D"})", "illegal base64 data at input byte 2"},
      {R"({"keystore":5})", "json: cannot read number value of \"keystore\" as string"},
      {R"("text")", "json: cannot read a string as AndroidSigningKey"},
  };
  for (const auto& c : cases) {
    // The row's text is put into the JSON as it stands, so a row can also supply a value that is
    // no object.
    Serve("/v1/build/signing-key?platform=android",
          R"({"platform":"android","signing_key":)" + c.signing_key + "}");
    auto key = client_->GetSigningKey("android");
    ASSERT_FALSE(key.ok()) << c.signing_key;
    EXPECT_EQ(key.error().Message(), c.message);
  }
}

TEST_F(BuildApiTest, IOSSigningKey) {
  Serve(
      "/v1/build/signing-key?platform=ios",
      R"({"platform":"ios","signing_key":{"certificate_name":"Dist","certificate_serial_number":"0A",
            "certificate_sha1":"ab12","keystore":"ignored"}})");
  auto key = client_->GetSigningKey("ios");
  ASSERT_TRUE(key.ok());
  // std::get throws if the variant holds another type, so this line also checks that the platform
  // chose the iOS form. The keystore in the answer has no place there and is ignored.
  const auto& ios = std::get<model::IOSSigningKey>(*key);
  EXPECT_EQ(ios.CertName, "Dist");
  EXPECT_EQ(ios.CertSerialNumber, "0A");
  EXPECT_EQ(ios.CertSha1, "ab12");
}

// The platform asked for picks the conversion, and the match is case-sensitive, so "Android" and
// "IOS" are refused like an unknown name. The message names the platform in the answer, "win", not
// the one that was passed in.
TEST(ConvertSignKeyTest, OtherPlatformsNameTheAnswersPlatform) {
  model::wire::GetSigningKeyResponse response{"win", nlohmann::json::object()};
  for (const char* platform : {"windows", "Android", "IOS", ""}) {
    auto key = ConvertSignKeyResponseToCore(response, platform);
    ASSERT_FALSE(key.ok()) << platform;
    EXPECT_EQ(key.error().Message(), "unsupported platform: win");
  }
}

}  // namespace
}  // namespace mivra::core::http
