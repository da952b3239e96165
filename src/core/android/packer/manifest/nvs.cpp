/*
 * Makes an application module permit cleartext HTTP for one domain and its subdomains. The main
 * manifest's android:networkSecurityConfig decides the path: with a reference, the copies of that
 * XML resource across the source sets are loaded and amended; without one, a new resource is
 * written and the manifest is pointed at it. Both paths come after a comparison of the other
 * source sets' manifests with the main one. The manifest has to be loaded in doc, with filepath
 * set, beforehand. Either path finishes its checks before its first write, and a check-only run
 * ends at that point.
 */
#include "core/android/packer/manifest/nvs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/config/settings.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::android::packer::manifest {

std::optional<std::string> LocalXMLResourceName(std::string_view reference) {
  constexpr std::string_view kPrefix = "@xml/";
  if (!reference.starts_with(kPrefix) || reference.size() == kPrefix.size()) return std::nullopt;
  const std::string_view name = reference.substr(kPrefix.size());
  // The name becomes a file name later, so a separator or dot rules it out: "@xml/net_rules" gives
  // "net_rules", while "@xml/a/b" gives nothing.
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return std::nullopt;
  }
  return std::string(name);
}

namespace {

constexpr std::string_view kNVSDomain = config::settings::NVSHTTPDomain;

// The names in `dir`, sorted. A folder that does not exist has none; one that
// cannot be read is an error, so that no source set is silently left out.
Result<std::vector<std::string>> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = platform::ReadDir(dir);
  if (!entries) {
    const Error& e = entries.error();
    // A plain file lying among the source sets lands here when its "res" subfolder is listed, and
    // counts as having no entries.
    if (e.Is(std::errc::no_such_file_or_directory) || e.Is(std::errc::not_a_directory))
      return names;
    return e;
  }
  for (const auto& entry : *entries) names.push_back(entry.name);
  // Sorting makes the first failure reported, and the order of writes, independent of how the file
  // system lists entries.
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) { return platform::GetLinkInfo(path).ok(); }

// Works on the text alone, without resolving links: "a/./b" and "a/x/../b" both become "a/b", so
// two spellings of one path compare equal.
std::string Clean(const std::string& path) {
  return platform::PathString(platform::ToPath(path).lexically_normal().make_preferred());
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A domain name lies under `domain` when it is `domain` or a subdomain of it.
bool FallsUnder(std::string_view name, std::string_view domain) {
  // The dot test keeps lookalikes out. Under "example.com", "api.example.com" has '.' at index 15
  // - 11 - 1 = 3 and matches; "badexample.com" has 'd' at index 2 and does not. The size test runs
  // first so that the index cannot wrap around.
  return name == domain || (name.size() > domain.size() && EndsWith(name, domain) &&
                            name[name.size() - domain.size() - 1] == '.');
}

}  // namespace

void addNVSDomain(xml::Node element) {
  xml::Node config = xml::AppendElement(element, "domain-config");
  // Set on the new element itself, so it outranks a "false" on an enclosing rule or on
  // base-config.
  xml::SetAttribute(config, "cleartextTrafficPermitted", "true");
  xml::Node domain = xml::AppendElement(config, "domain");
  xml::SetAttribute(domain, "includeSubdomains", "true");
  xml::AppendText(domain, kNVSDomain);
}

bool PermitsCleartext(xml::Node start, xml::Node root) {
  for (xml::Node e = start; e && e != root && e.IsElement(); e = e.Parent()) {
    // The nearest setting ends the search even when it is "false", whatever an outer rule says.
    // The match is exact, so "TRUE" or a resource reference does not permit.
    if (const auto a = e.Attribute("cleartextTrafficPermitted")) return *a == "true";
  }
  if (const xml::Node base_config = root.Child("base-config")) {
    if (const auto a = base_config.Attribute("cleartextTrafficPermitted")) return *a == "true";
  }
  // Android's default depends on the target API level, so a missing setting is not taken as
  // permission.
  return false;
}

// An error can follow an attribute change made for an earlier rule, so a document that fails here
// must be dropped, not saved.
Result<bool> ensureNVSDomain(xml::Document& doc) {
  const xml::Node root = doc.Root();
  if (!root || xml::LocalName(root) != "network-security-config") {
    return Error("expected network-security-config root");
  }
  xml::Node place = root;
  size_t best_length = 0;
  bool covered = false;
  bool changed = false;
  for (xml::Node domain : xml::FindElements(root, "domain")) {
    // Host names ignore case, and the text may be spread over lines. The comparison relies on
    // kNVSDomain being lower case.
    const std::string name = base::ToLower(base::TrimSpace(xml::Text(domain)));
    const bool include_subdomains = domain.Attribute("includeSubdomains") == "true";
    // The longest parent-domain rule that covers subdomains hosts a new rule,
    // which then inherits that rule's other settings.
    if (!name.empty() && FallsUnder(kNVSDomain, name) && name != kNVSDomain && include_subdomains &&
        name.size() > best_length) {
      // For a target "a.b.example.com", a rule for "example.com" (11) gives way to one for
      // "b.example.com" (13), and the new rule is nested in the latter's domain-config. Without
      // such a parent it goes under the root.
      place = domain.Parent();
      best_length = name.size();
    }
    // The arguments are swapped compared with the test above: from here on only the NVS domain
    // itself and its subdomains matter. Android applies the most specific rule, so a subdomain
    // that forbids cleartext would defeat the new rule and has to stop the edit.
    if (!FallsUnder(name, kNVSDomain)) continue;
    if (!PermitsCleartext(domain.Parent(), root)) {
      return Errorf(
          "existing policy does not explicitly permit HTTP for {}; update this host rule before "
          "NVS setup",
          name);
    }
    if (name == kNVSDomain) {
      if (!include_subdomains) {
        xml::SetAttribute(domain, "includeSubdomains", "true");
        changed = true;
      }
      covered = true;
    }
  }
  // On a document that already has the full rule this gives false, so repeated runs add nothing.
  if (covered) return changed;
  addNVSDomain(place);
  return true;
}

// Workspace.Out must be set. A failure is both printed and returned, so a caller that prints it
// too would show it twice.
Status AndroidManifest::EnsureNVSNetworkSecurityConfig(const std::string& applicationDir) {
  platform::TextStream& out = *Workspace.Out;
  out.Print("configure Android NVS HTTP domain: {} (including subdomains)\n", kNVSDomain);
  if (auto done = ensureNVSNetworkSecurityConfig(applicationDir); !done) {
    out.Print("failed to configure Android NVS HTTP domain: {}\n", done.error());
    return done;
  }
  out.Print("configured Android NVS HTTP domain: {} (including subdomains)\n", kNVSDomain);
  return Ok();
}

Status AndroidManifest::ensureNVSNetworkSecurityConfig(const std::string& applicationDir,
                                                       NVSEdit edit) {
  const xml::Node application = xml::FindElement(doc.Top(), "application");
  if (!application) return Error("invalid manifest, missing node: application");
  // A missing and an empty attribute are treated alike; both lead to a newly created resource.
  const std::string reference(application.Attribute("android:networkSecurityConfig").value_or(""));
  TRY(checkNVSManifestOverrides(applicationDir, reference));
  if (!reference.empty()) return ensureExistingNVSConfiguration(applicationDir, reference, edit);
  return createNVSConfiguration(applicationDir, application, edit);
}

Status AndroidManifest::checkNVSManifestOverrides(const std::string& applicationDir,
                                                  const std::string& reference) {
  const std::string src = JoinClean({applicationDir, "src"});
  TRY_ASSIGN(const auto source_sets, SortedNames(Workspace.Path(src)));
  const std::string main_manifest = Clean(filepath);
  const xml::Node main_application = xml::FindElement(doc.Top(), "application");
  const std::string main_cleartext(
      main_application.Attribute("android:usesCleartextTraffic").value_or(""));
  for (const std::string& set : source_sets) {
    const std::string path = JoinClean({src, set, "AndroidManifest.xml"});
    // The main manifest is found by the same walk and must not be compared with itself.
    if (!Exists(Workspace.Path(path)) || Clean(path) == main_manifest) continue;
    auto variant = xml::Document::Load(Workspace.Path(path));
    if (!variant)
      return Wrapf(variant.error(), "read variant manifest {}: {}", path, variant.error());
    const xml::Node application = xml::FindElement(variant->Top(), "application");
    if (!application) continue;
    // A variant that leaves the attribute out inherits the main value when manifests are merged,
    // so only a stated, different value is refused.
    if (const auto a = application.Attribute("android:networkSecurityConfig");
        a && reference != *a) {
      return Errorf(
          "variant manifest {} overrides networkSecurityConfig; use the same XML resource "
          "reference "
          "across source sets before NVS setup",
          path);
    }
    // Where a network security configuration applies, Android ignores usesCleartextTraffic, so a
    // difference there matters only while no configuration is referenced.
    if (!reference.empty()) continue;
    // An absent main value reads as "", so a variant that states even "false" fails against a main
    // manifest that says nothing.
    if (const auto a = application.Attribute("android:usesCleartextTraffic");
        a && main_cleartext != *a) {
      return Errorf(
          "variant manifest {} overrides usesCleartextTraffic; provide an explicit network "
          "security "
          "XML before NVS setup",
          path);
    }
  }
  return Ok();
}

Status AndroidManifest::ensureExistingNVSConfiguration(const std::string& applicationDir,
                                                       const std::string& reference, NVSEdit edit) {
  const auto resource = LocalXMLResourceName(reference);
  if (!resource) {
    return Errorf("cannot resolve network security reference in {}; expected @xml/resource_name",
                  filepath);
  }
  const std::string file_name = *resource + ".xml";

  // Every copy of the resource: any source set, any xml* resource folder.
  std::vector<std::string> copies;
  const std::string src = JoinClean({applicationDir, "src"});
  TRY_ASSIGN(const auto source_sets, SortedNames(Workspace.Path(src)));
  for (const std::string& set : source_sets) {
    const std::string res = JoinClean({src, set, "res"});
    TRY_ASSIGN(const auto folders, SortedNames(Workspace.Path(res)));
    for (const std::string& folder : folders) {
      // Qualified folders such as "xml-v24" count too: the device picks among them, so a copy left
      // out could be the one in effect.
      if (folder.rfind("xml", 0) != 0) continue;
      const std::string path = JoinClean({res, folder, file_name});
      if (Exists(Workspace.Path(path))) copies.push_back(path);
    }
  }
  if (copies.empty()) {
    return Errorf(
        "network security resource {} not found under {}/src/*/res/xml*; merge the NVS domain in "
        "the "
        "owning resource",
        reference, applicationDir);
  }

  // All copies are read and accepted before any is written.
  std::vector<std::pair<std::string, xml::Document>> changed;
  for (const std::string& path : copies) {
    auto config = xml::Document::Load(Workspace.Path(path));
    if (!config)
      return Wrapf(config.error(), "read network security config {}: {}", path, config.error());
    auto edited = ensureNVSDomain(*config);
    if (!edited)
      return Wrapf(edited.error(), "network security config {}: {}", path, edited.error());
    // Copies that already have the rule are left out, so their files are not rewritten or
    // re-indented.
    if (*edited) changed.emplace_back(path, std::move(*config));
  }
  if (edit == NVSEdit::kCheckOnly) return Ok();
  // Files are replaced one by one. After a failed save the earlier copies stay written, and
  // another run finds them covered and goes on with the rest.
  for (const auto& [path, config] : changed) {
    if (auto saved = config.Save(Workspace.Path(path)); !saved) {
      return Wrapf(saved.error(), "write network security config {}: {}", path, saved.error());
    }
  }
  return Ok();
}

Status AndroidManifest::createNVSConfiguration(const std::string& applicationDir,
                                               xml::Node application, NVSEdit edit) {
  const std::string cleartext(application.Attribute("android:usesCleartextTraffic").value_or(""));
  // The value is copied literally into base-config below, where a resource reference or build
  // placeholder could not be judged as true or false.
  if (!cleartext.empty() && cleartext != "true" && cleartext != "false") {
    return Errorf(
        "cannot resolve android:usesCleartextTraffic in {}; use a literal value or an explicit "
        "network "
        "security XML",
        filepath);
  }
  const std::string target =
      JoinClean({applicationDir, "src", "main", "res", "xml", kNVSConfigFileName});
  // Not even a dangling symbolic link is written through.
  if (auto existing = platform::GetLinkInfo(Workspace.Path(target)); existing) {
    return Errorf("refusing to overwrite unreferenced network security file {}", target);
  } else if (!existing.error().IsNotFound()) {
    // Only a definite "not found" lets the creation go on; a path that cannot be examined stops
    // it.
    return existing.error();
  }
  if (edit == NVSEdit::kCheckOnly) return Ok();

  xml::Document config;
  xml::AddDeclaration(config, "1.0", "utf-8");
  xml::Node root = xml::AppendElement(config.Top(), "network-security-config");
  // The new configuration makes Android ignore usesCleartextTraffic, so its value moves to
  // base-config and other hosts keep their behaviour. With "false", just the NVS domain is opened;
  // with no value, no base-config is written and the platform default stays.
  if (!cleartext.empty()) {
    xml::SetAttribute(xml::AppendElement(root, "base-config"), "cleartextTrafficPermitted",
                      cleartext);
  }
  addNVSDomain(root);

  TRY(platform::MakeDirs(Workspace.Path(base::FolderOf(target))));
  if (auto saved = config.Save(Workspace.Path(target)); !saved) {
    return Wrapf(saved.error(), "write NVS network security config {}: {}", target, saved.error());
  }
  // Set only after the resource is on disk, so that a failed write never leaves the manifest
  // naming a missing file. The node is a handle into doc, so saving doc writes this change.
  xml::SetAttribute(application, "android:networkSecurityConfig", kNVSConfigReference);
  return doc.Save(Workspace.Path(filepath));
}

}  // namespace mivra::core::android::packer::manifest
