/*
 * Edits a project's AndroidManifest.xml: it sets the icon and, when the parameters hold a usable
 * universal link, adds an intent filter that opens the link in the game. NewAndroidManifest loads
 * the document, fills in the fields and runs setup, where packIcon and insertAppLink each save the
 * shared document after their change. The link is added once the site's assetlinks.json names this
 * package and the keystore's fingerprint. CheckAndroidManifest goes through the local
 * preconditions beforehand, on an instance it throws away.
 */
#include "core/android/packer/manifest/manifest.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/android/packer/manifest/keystore_util.hpp"
#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/base/url.hpp"
#include "core/config/settings.hpp"
#include "core/http/download.hpp"

namespace mivra::core::android::packer::manifest {
namespace {

using nlohmann::json;

// A copy of a JSON object whose keys are in lower case, so that members are
// found without regard to case; a key already in lower case wins over its
// other spellings.
json LowerKeys(const json& object) {
  // nlohmann's default object iterates in key order, where capitals sort before small letters.
  // Given "TARGET", "Target" and "target", the first is stored, the second skipped, and the third
  // overwrites it.
  json out = json::object();
  for (const auto& [key, value] : object.items()) {
    const std::string lower = base::ToLower(key);
    if (key == lower || !out.contains(lower)) out[lower] = value;
  }
  return out;
}

// One element of the wrong type fails the whole text. A null element becomes an empty statement,
// and a missing or null relation, target or fingerprint list leaves that part empty.
Result<std::vector<AssetLinks>> decodeAssetLinks(std::string_view text) {
  TRY_ASSIGN(const json value, base::ParseJSON(text));
  if (!value.is_array()) {
    return Errorf("json: cannot read {} as an array of statements", base::KindName(value));
  }
  std::vector<AssetLinks> statements;
  for (const json& item : value) {
    AssetLinks statement;
    if (!item.is_null()) {
      if (!item.is_object())
        return Errorf("json: cannot read {} as a statement", base::KindName(item));
      const json s = LowerKeys(item);
      std::optional<std::vector<std::string>> relation;
      TRY(base::ReadStringList(s, "relation", relation));
      statement.Relation = relation.value_or(std::vector<std::string>{});
      if (const auto it = s.find("target"); it != s.end() && !it->is_null()) {
        if (!it->is_object())
          return Errorf("json: cannot read {} as a target", base::KindName(*it));
        const json t = LowerKeys(*it);
        TRY(base::ReadString(t, "namespace", statement.Target.Namespace));
        TRY(base::ReadString(t, "package_name", statement.Target.PackageName));
        std::optional<std::vector<std::string>> fingerprints;
        TRY(base::ReadStringList(t, "sha256_cert_fingerprints", fingerprints));
        statement.Target.Sha256CertFingerprints = fingerprints.value_or(std::vector<std::string>{});
      }
    }
    statements.push_back(std::move(statement));
  }
  return statements;
}

// Fingerprints are hexadecimal digits and colons; no other character folds
// to one of those, so ASCII case folding equals full Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToLower(a) == base::ToLower(b);
}

// Whether a `data` element of an intent filter already stands for the link.
bool MatchesLink(xml::Node data, const base::URL& url) {
  // Scheme and host must both be present and equal. A link without a path matches an element
  // without android:path; a link with path "/a" needs android:path to be exactly "/a", so prefix
  // or pattern attributes do not count.
  const auto scheme = data.Attribute("android:scheme");
  const auto host = data.Attribute("android:host");
  if (!scheme || !host) return false;
  if (url.scheme != *scheme || url.host != *host) return false;
  const auto path = data.Attribute("android:path");
  if (url.path.empty() && !path) return true;
  return path && url.path == *path;
}

}  // namespace

namespace {

// The message names the application directory in front of the cause, so a failure can be told
// apart when several projects are packed.
Result<xml::Document> LoadManifest(const std::string& filepath, const std::string& applicationDir) {
  auto doc = xml::Document::Load(filepath);
  if (!doc) {
    return Wrapf(doc.error(), "failed to read AndroidManifest.xml: {}: {}", applicationDir,
                 doc.error());
  }
  return doc;
}

// The universal link of the parameters when the App Link step would use it.
std::optional<std::string> UsableUniversalLink(const base::StringMap& parameters) {
  // Gives nullopt for a link that is missing, empty or lacks a scheme or host, and the App Link
  // step is then skipped silently. Check and setup both ask here, so they agree on whether the
  // keystore is needed.
  const auto link = parameters.find(std::string(kGameUniversalLink));
  if (link == parameters.end() || link->second.empty() || !IsValidURL(link->second)) {
    return std::nullopt;
  }
  return link->second;
}

}  // namespace

// Repeats the loads and tests that can fail locally: the manifest, its application node, the
// keystore if a link will be used, and the network security step if asked for. It does not fetch
// assetlinks.json, whose failure is not fatal later either. keystorePath is opened as given, while
// insertAppLink builds its path from the workspace.
Status CheckAndroidManifest(const core::provider::Workspace& workspace,
                            const base::StringMap& parameters, const std::string& keystorePath,
                            const std::string& keystorePassword, const std::string& applicationDir,
                            NVSCheck nvs) {
  // Just the fields the network security step may need before setup are filled in: workspace, path
  // and document. Package name and keystore stay at their defaults.
  AndroidManifest m;
  m.Workspace = workspace;
  m.filepath = JoinClean({applicationDir, "src", "main", "AndroidManifest.xml"});
  TRY_ASSIGN(m.doc, LoadManifest(workspace.Path(m.filepath), applicationDir));
  if (!xml::FindElement(m.doc.Top(), "application")) {
    return Error("invalid manifest, missing node: application");
  }
  if (UsableUniversalLink(parameters)) {
    // The fingerprint itself is dropped; what counts is that the keystore opens with this
    // password. The null report keeps the key type and chain from being printed twice.
    auto fingerprint = GetSHA256Fingerprint(keystorePath, keystorePassword, /*report=*/nullptr);
    if (!fingerprint) {
      return Wrapf(fingerprint.error(), "failed to get SHA256 fingerprint: {}",
                   fingerprint.error());
    }
  }
  if (nvs == NVSCheck::kRun) {
    if (auto checked = m.ensureNVSNetworkSecurityConfig(applicationDir, NVSEdit::kCheckOnly);
        !checked) {
      // Printed as the step itself prints a failure.
      workspace.Out->Print("configure Android NVS HTTP domain: {} (including subdomains)\n",
                           config::settings::NVSHTTPDomain);
      workspace.Out->Print("failed to configure Android NVS HTTP domain: {}\n", checked.error());
      return checked;
    }
  }
  return Ok();
}

// On success the edited manifest is already on disk. An error from the App Link step can come
// after the icon was saved, so a failure does not mean the file is unchanged.
Result<AndroidManifest> NewAndroidManifest(const core::provider::Workspace& workspace,
                                           const base::StringMap& parameters,
                                           const std::string& bundleId, const std::string& keystore,
                                           const std::string& keystoreAlias,
                                           const std::string& keystorePassword,
                                           const std::string& applicationDir) {
  AndroidManifest m;
  m.Workspace = workspace;
  m.filepath = JoinClean({applicationDir, "src", "main", "AndroidManifest.xml"});
  TRY_ASSIGN(m.doc, LoadManifest(workspace.Path(m.filepath), applicationDir));
  // These fields must be set before setup runs, because insertAppLink reads the package name and
  // keystore from them.
  m.packageName = bundleId;
  m.Keystore = keystore;
  m.KeystoreAlias = keystoreAlias;
  m.KeystorePassword = keystorePassword;
  TRY(m.setup(parameters));
  return m;
}

Status AndroidManifest::setup(const base::StringMap& parameters) {
  const xml::Node application = xml::FindElement(doc.Top(), "application");
  if (!application) return Error("invalid manifest, missing node: application");
  // The icon comes first and saves by itself, so it is kept when the link step gives up.
  TRY(packIcon(application));
  if (const auto link = UsableUniversalLink(parameters)) TRY(insertAppLink(application, *link));
  return Ok();
}

Status AndroidManifest::packIcon(xml::Node application) {
  xml::SetAttribute(application, "android:icon", kIconReference);
  // The round icon is replaced where the manifest has one, since launchers that prefer it would go
  // on showing the old picture; it is not added otherwise.
  if (application.Attribute("android:roundIcon")) {
    xml::SetAttribute(application, "android:roundIcon", kIconReference);
  }
  if (auto saved = doc.Save(Workspace.Path(filepath)); !saved) {
    return Wrapf(saved.error(), "failed to write AndroidManifest.xml: {}: {}", filepath,
                 saved.error());
  }
  return Ok();
}

// Failures fall into two groups. An unparsable link, an unreadable keystore or a failed save ends
// the packing with an error; an assetlinks.json that cannot be confirmed, or a missing launcher
// activity, prints a line and returns Ok with no filter added.
Status AndroidManifest::insertAppLink(xml::Node application, const std::string& link) {
  auto url = base::ParseURL(link);
  if (!url) return Wrapf(url.error(), "failed to parse gameUniversalLink: {}", url.error());

  // Needed before the request, as it is the value the site's statements are compared with.
  auto fingerprint = GetSHA256Fingerprint(Workspace.Path(JoinClean({kSDKFolder, Keystore})),
                                          KeystorePassword, Workspace.Out);
  if (!fingerprint) {
    return Wrapf(fingerprint.error(), "failed to get SHA256 fingerprint: {}", fingerprint.error());
  }
  if (auto valid =
          fetchAndValidateAssetLinks(*Workspace.Connect(), link, packageName, *fingerprint);
      !valid) {
    // Not fatal: the game builds without a verified link.
    Workspace.Out->Print("failed to validate assetlinks.json: {}\n",
                         base::EscapeControl(valid.error().Message()));
    return Ok();
  }

  const xml::Node activity = GetMainActivity(application);
  if (!activity) {
    Workspace.Out->Print("no launcher activity found, skipped App Link for: {}\n",
                         base::EscapeControl(link));
    return Ok();
  }
  // A data element for the same link in any filter of the activity ends the step, so packing the
  // same project again does not pile up filters.
  for (const xml::Node filter : activity.Children("intent-filter")) {
    for (const xml::Node data : filter.Children("data")) {
      if (MatchesLink(data, *url)) return Ok();
    }
  }

  // The link gets a filter of its own because Android combines all data elements within one
  // filter, so adding to an existing one could widen what it matches. VIEW, DEFAULT and BROWSABLE
  // are what Android requires for links opened from a browser, and autoVerify asks it to verify
  // the host.
  xml::Node filter = xml::AppendElement(activity, "intent-filter");
  xml::SetAttribute(filter, "android:autoVerify", "true");
  xml::SetAttribute(xml::AppendElement(filter, "action"), "android:name",
                    "android.intent.action.VIEW");
  xml::SetAttribute(xml::AppendElement(filter, "category"), "android:name",
                    "android.intent.category.DEFAULT");
  xml::SetAttribute(xml::AppendElement(filter, "category"), "android:name",
                    "android.intent.category.BROWSABLE");
  xml::Node data = xml::AppendElement(filter, "data");
  xml::SetAttribute(data, "android:scheme", url->scheme);
  xml::SetAttribute(data, "android:host", url->host);
  // Left out for a link without a path, in which case Android lets the filter match every path of
  // the host.
  if (!url->path.empty()) xml::SetAttribute(data, "android:path", url->path);

  if (auto saved = doc.Save(Workspace.Path(filepath)); !saved) {
    return Wrapf(saved.error(), "failed to write AndroidManifest.xml: {}", saved.error());
  }
  Workspace.Out->Print("finish to added App Link for: {}\n", base::EscapeControl(link));
  return Ok();
}

// Returns the first activity in document order with a launcher filter, or an empty node, which
// tests as false.
xml::Node GetMainActivity(xml::Node application) {
  for (const xml::Node activity : application.Children("activity")) {
    if (GetIntentFilter(activity, "android.intent.action.MAIN",
                        "android.intent.category.LAUNCHER")) {
      return activity;
    }
  }
  return {};
}

xml::Node GetIntentFilter(xml::Node activity, std::string_view action, std::string_view category) {
  for (const xml::Node filter : activity.Children("intent-filter")) {
    // Child gives one node per name, so a filter is judged by a single action and a single
    // category; a filter lacking either is passed over.
    const xml::Node first_action = filter.Child("action");
    const xml::Node first_category = filter.Child("category");
    if (!first_action || !first_category) continue;
    if (action == first_action.Attribute("android:name").value_or("") &&
        category == first_category.Attribute("android:name").value_or("")) {
      return filter;
    }
  }
  return {};
}

// Succeeds as soon as one statement has both this package name and this fingerprint; a package in
// one statement and the fingerprint in another do not add up. Several fingerprints may be listed,
// for example for debug and release keys, and one match is enough.
Status fetchAndValidateAssetLinks(http::Transport& transport, const std::string& link,
                                  const std::string& bundleId, const std::string& fingerprint) {
  auto url = base::ParseURL(link);
  if (!url) return Wrapf(url.error(), "failed to parse gameUniversalLink: {}", url.error());
  // Only the scheme and host of the link go into the request; its path plays no part, as the file
  // sits at a fixed place on the host.
  auto body = http::FetchContent(
      transport, fmt::format("{}://{}/.well-known/assetlinks.json", url->scheme, url->host));
  if (!body) return Wrapf(body.error(), "failed to fetch assetlinks.json: {}", body.error());
  auto statements = decodeAssetLinks(*body);
  if (!statements)
    return Wrapf(statements.error(), "failed to parse assetlinks.json: {}", statements.error());
  for (const AssetLinks& statement : *statements) {
    if (statement.Target.PackageName != bundleId) continue;
    for (const std::string& candidate : statement.Target.Sha256CertFingerprints) {
      // FormatFingerprint writes upper case while a site may publish lower case: "ab:01" matches
      // "AB:01". The colons must be in place.
      if (EqualFold(candidate, fingerprint)) return Ok();
    }
  }
  return Error(
      "assetlinks.json validation failed: packageName or sha256_cert_fingerprints does not match");
}

// Parsing alone is not enough: the scheme and host are later written to the manifest and used to
// build the request, so neither may be empty.
bool IsValidURL(const std::string& link) {
  auto url = base::ParseURL(link);
  return url && !url->scheme.empty() && !url->hostname.empty();
}

}  // namespace mivra::core::android::packer::manifest
