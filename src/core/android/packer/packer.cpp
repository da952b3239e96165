/*
 * Turns a pack request into changes in an Android project. Pack chooses the packer by the
 * project's Gradle syntax, and NewDistroPacker fills it with normalized parameters, resolved
 * domains and source folders. packWith then runs the shared sequence: check everything, clean, and
 * write signing, Gradle files, references, manifest and domain output. The Gradle layouts differ
 * only in the two callbacks and in the checks selected by GradleLayout, which must match each
 * other.
 */
#include "core/android/packer/packer.hpp"

#include <fmt/format.h>

#include "core/android/common/nvs.hpp"
#include "core/android/packer/merge.hpp"
#include "core/android/packer/packer_gradle7.hpp"
#include "core/android/packer/project_wiring.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/files.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::android::packer {
namespace {

constexpr std::string_view kNorvexAccount = "norvex_account";

// A missing key and a key with an empty value look the same to callers. The lookup does not insert
// the key.
std::string ParameterOrEmpty(const base::StringMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  return it == parameters.end() ? std::string() : it->second;
}

// Names from the build data that become path components must not reach
// outside the folder they are meant for.
Status CheckNames(const PackRequest& request) {
  // The distro name is checked even when empty, while an empty value in the other three means
  // there is nothing to check. An empty bundle id is refused later, by the Gradle merge.
  TRY(base::CheckPathComponent("distro name", request.DistroName));
  if (!request.BundleId.empty()) TRY(base::CheckPathComponent("bundle id", request.BundleId));
  if (!request.Keystore.empty()) TRY(base::CheckPathComponent("keystore name", request.Keystore));
  if (!request.Icon.empty()) TRY(base::CheckPathComponent("icon name", request.Icon));
  return Ok();
}

// A generated script is written over whatever file stands at its name: a
// folder or another kind of file there would fail the write half-way through
// the pack, so it is refused before anything is written.
Status CheckScriptPath(const core::provider::Workspace& workspace, const std::string& name) {
  const auto info = platform::GetFileInfo(workspace.Path(name));
  // A missing file is fine, since the write will create it. Other lookup errors, such as denied
  // access, are reported instead of being taken for absence.
  if (!info && info.error().IsNotFound()) return Ok();
  if (!info) return Wrapf(info.error(), "error generating template for {}: {}", name, info.error());
  if (info->type == platform::FileType::Regular) return Ok();
  return Errorf(
      "error generating template for {}: open {}: {}", name, name,
      info->type == platform::FileType::Directory ? "is a directory" : "not a regular file");
}

}  // namespace

Result<DistroPacker> NewDistroPacker(const PackRequest& request,
                                     const core::provider::Workspace& workspace) {
  platform::TextStream& out = *workspace.Out;
  // The distro's name and parameters come from the service or the data
  // directory: printed escaped.
  const std::string distro = base::EscapeControl(request.DistroName);
  out.Print("validate Android NVS configuration, distro={}\n", distro);
  // Done first, so that later steps see normalized parameters. On failure the message is printed
  // escaped but returned as it is, so a caller that prints it must escape it.
  auto normalized = common::NormalizeNVSParameters(request.Parameters);
  if (!normalized) {
    const Error& cause = normalized.error();
    out.Print("failed to validate Android NVS configuration, distro={}: {}\n", distro,
              base::EscapeControl(cause.Message()));
    return Wrapf(cause, "distro {}: {}", request.DistroName, cause);
  }
  DistroPacker packer;
  packer.workspace = workspace;
  packer.options = request;
  // From here on, options.Parameters differs from request.Parameters. Code that needs the provider
  // or other NVS settings must read the packer's copy.
  packer.options.Parameters = std::move(normalized).value();
  out.Print("validated Android NVS configuration, distro={}, provider={}\n", distro,
            base::Quote(ParameterOrEmpty(packer.options.Parameters, common::kNVSProviderKey)));

  TRY_ASSIGN(packer.domains, GetDistroDomains(request.Domains));
  TRY(CheckNames(request));

  packer.applicationDir = request.ApplicationDir;
  packer.dataDir = request.DataDir;
  // Relies on CheckNames having passed: the distro name becomes a folder below the data directory,
  // for example "data" and "demo" give "data/demo".
  packer.distroDir = base::JoinPath(request.DataDir, request.DistroName);
  return packer;
}

Status Pack(const PackRequest& request, const core::provider::Workspace& workspace) {
  workspace.Out->Print("start setup for {}\n", base::EscapeControl(request.DistroName));
  auto syntax = GetGradleSyntaxVersion(workspace);
  if (!syntax) {
    return Wrapf(syntax.error(), "failed to get Gradle syntax version: {}", syntax.error());
  }
  // Only the exact value "v7" selects the newer packer; any other syntax that was read
  // successfully takes the older path.
  if (*syntax == "v7") {
    TRY_ASSIGN(DistroPackerGradle7 packer, NewDistroPackerGradle7(request, workspace));
    return packer.Pack();
  }
  TRY_ASSIGN(DistroPacker packer, NewDistroPacker(request, workspace));
  return packer.Pack();
}

// The layout passed here selects what check() examines, and the callbacks do the writing. They
// must name the same layout, or files would be written that were never checked.
Status DistroPacker::Pack() {
  return packWith(
      GradleLayout::kOlder, [this](const Gradle& gradle) { return packGradleFiles(gradle); },
      [this] { return insertSDKGradleReferences(); });
}

// Writes no project files and returns the merged Gradle record, so packWith uses the very values
// that were checked. A new writing step in packWith needs its check here, at the matching
// position.
Result<Gradle> DistroPacker::check(GradleLayout layout) const {
  // In the order of the steps below, so the first problem is the one the
  // pack itself would have met first.
  TRY_ASSIGN(Gradle gradle, mergeGradle());
  // Without a keystore no signing script is written, so neither the source file nor the script's
  // path needs checking.
  if (!options.Keystore.empty()) {
    TRY(core::provider::CheckCopySource(base::JoinPath(dataDir, options.Keystore)));
    TRY(CheckScriptPath(workspace, std::string(kMivraSDKSigningGradle)));
  }
  for (const auto& [file_name, render] :
       layout == GradleLayout::kNewer ? Gradle7TemplateSet() : Gradle6TemplateSet()) {
    TRY(CheckScriptPath(workspace, file_name));
  }
  if (layout == GradleLayout::kNewer) {
    if (auto st = CheckSettingGradle7File(workspace); !st) {
      return Wrapf(st.error(), "error in packSettingGradleFile: {}", st.error());
    }
  }
  // The icon is looked up in the distro's own folder, whereas the keystore lies directly in the
  // data directory.
  if (!options.Icon.empty())
    TRY(core::provider::CheckCopySource(base::JoinPath(distroDir, options.Icon)));
  TRY(layout == GradleLayout::kNewer ? checkSDKGradle7References(workspace, applicationDir)
                                     : checkSDKGradleReferences(workspace, applicationDir));
  // The App Link reads the keystore copy, which holds the same bytes.
  TRY(manifest::CheckAndroidManifest(
      workspace, options.Parameters, base::JoinPath(dataDir, options.Keystore),
      options.KeystorePassword, applicationDir,
      needsNVSNetworkSecurityConfig() ? manifest::NVSCheck::kRun : manifest::NVSCheck::kSkip));
  // The manifest pointer is null because no editor exists before the writing phase. A domain's
  // Check must therefore work without one, unlike its Pack.
  const PackDomainRequest request{options.Parameters, options.BundleId, dataDir, workspace,
                                  nullptr};
  for (const auto& [key, domain] : domains) TRY(domain->Check(request));
  return gradle;
}

// Stops at the first failing step and does not undo the earlier ones, so a failure after the
// checks can leave the project partly packed.
Status DistroPacker::packWith(GradleLayout layout,
                              const std::function<Status(const Gradle&)>& gradle_files,
                              const std::function<Status()>& references) {
  // Nothing is written before everything was read and checked.
  TRY_ASSIGN(const Gradle gradle, check(layout));
  // clean first, so no file of a previously packed distro survives into this one.
  TRY(clean());
  // The manifest editor reads the keystore copy made here.
  TRY(packSigningConfigs(gradle));
  TRY(gradle_files(gradle));
  TRY(packSourceSets());
  TRY(references());
  TRY_ASSIGN(manifest::AndroidManifest manifest, packAndroidManifest());
  // All domains receive the same editor, so each one works on the manifest as the previous ones
  // left it. The pointer is valid only until this function returns.
  for (const auto& [key, domain] : domains) {
    PackDomainRequest request{options.Parameters, options.BundleId, dataDir, workspace, &manifest};
    TRY(domain->Pack(request));
  }
  workspace.Out->Print("finished setup for {}\n", base::EscapeControl(options.DistroName));
  return Ok();
}

// Removes the whole kSDKRoot folder. The keystore copy is placed there, so this has to run before
// packSigningConfigs.
Status DistroPacker::clean() { return platform::RemoveAll(workspace.Path(kSDKRoot)); }

Result<Gradle> DistroPacker::mergeGradle() const {
  return MergeGradle(workspace, options.DistroName, options.BundleId, options.Parameters, domains);
}

Status DistroPacker::createGradleFile(const Gradle& gradle, const GradleTemplateSet& set) const {
  GradleTemplateData data;
  data.Distro = options.DistroName;
  data.Gradle = gradle;
  // Templates receive only the domain keys, in the map's order. The data is built once and shared
  // by every template in the set.
  for (const auto& [key, domain] : domains) data.Domains.push_back(key);
  for (const auto& [file_name, render] : set) {
    if (auto st = GenTemplate(workspace.Path(file_name), render(data)); !st) {
      return Wrapf(st.error(), "error generating template for {}: {}", file_name, st.error());
    }
  }
  return Ok();
}

Status DistroPacker::packGradleFiles(const Gradle& gradle) const {
  return createGradleFile(gradle, Gradle6TemplateSet());
}

Status DistroPacker::packSigningConfigs(const Gradle& gradle) const {
  if (options.Keystore.empty()) {
    workspace.Out->Print("skip generate android signing key\n");
    return Ok();
  }
  // Relative to the project: "app.jks" ends up directly under kSDKRoot. The absolute form is made
  // by workspace.Path only where the file is written.
  const std::string copy = base::JoinPath(kSDKRoot, options.Keystore);
  // The copy holds the signing key and the script below holds its passwords in plain text, so both
  // get owner-only access.
  TRY(core::provider::CopyFile(base::JoinPath(dataDir, options.Keystore), workspace.Path(copy),
                               platform::kOwnerOnly));

  SigningTemplateData data;
  data.Distro = options.DistroName;
  data.StoreFile = fmt::format("{}/{}", kSDKRoot, options.Keystore);
  data.StorePassword = options.KeystorePassword;
  data.KeyAlias = options.KeystoreAlias;
  // The request carries a single password, used for both store and key. A keystore whose key has a
  // different password cannot be described here.
  data.KeyPassword = options.KeystorePassword;
  data.SigningVersion = gradle.SigningVersion;
  if (auto st = GenTemplate(workspace.Path(kMivraSDKSigningGradle),
                            RenderMivraSDKSigningGradle(data), TemplateMode::OwnerOnly);
      !st) {
    return Wrapf(st.error(), "error generating template for {}: {}", kMivraSDKSigningGradle,
                 st.error());
  }
  workspace.Out->Print("finish generate android signing key, filepath={}\n", copy);
  return Ok();
}

Status DistroPacker::insertSDKGradleReferences() const {
  // The qualifier is required: inside the class the bare name finds this member, which takes no
  // arguments.
  return packer::insertSDKGradleReferences(workspace, applicationDir);
}

Status DistroPacker::insertSDKGradle7References() const {
  return packer::insertSDKGradle7References(workspace, applicationDir);
}

// Must follow packSigningConfigs. The network security settings are put in before the editor is
// handed out, so the domains already find them there.
Result<manifest::AndroidManifest> DistroPacker::packAndroidManifest() const {
  TRY_ASSIGN(manifest::AndroidManifest editor,
             manifest::NewAndroidManifest(workspace, options.Parameters, options.BundleId,
                                          options.Keystore, options.KeystoreAlias,
                                          options.KeystorePassword, applicationDir));
  if (needsNVSNetworkSecurityConfig()) TRY(editor.EnsureNVSNetworkSecurityConfig(applicationDir));
  return editor;
}

// Used by both check() and packAndroidManifest(), so the check covers exactly the case in which
// the file is edited. Both the domain and the provider must match; the provider alone is not
// enough.
bool DistroPacker::needsNVSNetworkSecurityConfig() const {
  return domains.count(std::string(kNorvexAccount)) != 0 &&
         ParameterOrEmpty(options.Parameters, common::kNVSProviderKey) ==
             common::kProviderTencentCloudV2;
}

}  // namespace mivra::core::android::packer
