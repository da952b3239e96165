#include "core/config/config.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>

#include "core/utils/file_util.hpp"

namespace mivra::core::config {
namespace {

constexpr const char* kMissingFile =
    "the mivra.yaml does not exist. Please use command: mivra configure --game-id <value> "
    "--build-key <value> --profile <value>";
constexpr const char* kNoProfile = "invalid mivra.yaml, Please use command: mivra configure";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> HomeDir() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) return Error("cannot determine the home folder: $HOME is not set");
  return home;
}

Result<std::string> getTargetPath() {
  TRY_ASSIGN(const std::string dir, GetMivraDir());
  return dir + "/mivra.yaml";
}

Result<std::string> findConfigFile(std::FILE* notices = stdout) {
  if (const std::string explicit_file = Env("MIVRA_CONFIG_FILE"); !explicit_file.empty()) {
    fmt::print(notices, "load config from MIVRA_CONFIG_FILE, filepath = {}\n", explicit_file);
    std::fflush(notices);
    return utils::ReadFile(explicit_file);
  }
  if (auto local = utils::ReadFile("mivra.yaml")) return local;
  TRY_ASSIGN(const std::string target, getTargetPath());
  return utils::ReadFile(target);
}

Result<ProfileList> loadAll(std::FILE* notices = stdout) {
  TRY_ASSIGN(const std::string text, findConfigFile(notices));
  TRY_ASSIGN(ProfileList profiles, DecodeProfiles(text));
  if (profiles.empty()) return Error(kNoProfile);
  return profiles;
}

Status ensureDirExists(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return utils::MakeDirs(path);
  return Ok();
}

Config ToConfig(const MivraOption& o) { return Config{o.GameId, o.BuildKey, o.Endpoint}; }

// --- YAML scalars -----------------------------------------------------------

// Whether a plain scalar with this text would read back as something other
// than a string (null, boolean, number, timestamp).
bool ResolvesToOtherKind(const std::string& s) {
  static const std::regex kOther(
      "~|null|Null|NULL"
      "|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N"
      "|[-+]?[0-9][0-9_]*"
      "|[-+]?0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+"
      "|[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
  return std::regex_match(s, kOther);
}

// Whether the text can stand as a plain scalar and read back unchanged.
bool PlainIsSafe(const std::string& s) {
  if (s.empty()) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string Scalar(const std::string& s) {
  if (!ResolvesToOtherKind(s) && PlainIsSafe(s)) return s;
  return DoubleQuoted(s);
}

Error YamlError(const YAML::Exception& e) { return Error(std::string("yaml: ") + e.what()); }

Result<std::string> ScalarText(const YAML::Node& node, const std::string& where) {
  if (!node || node.IsNull()) return std::string();
  if (!node.IsScalar()) {
    return Errorf("yaml: line {}: cannot read a {} as the text of {}", node.Mark().line + 1,
                  node.IsMap() ? "mapping" : "sequence", where);
  }
  return node.Scalar();
}

}  // namespace

Result<std::string> GetMivraDir() {
  TRY_ASSIGN(const std::string home, HomeDir());
  return home + "/.mivra";
}

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      size_t iz = i, jz = j;  // skip leading zeros for the value comparison
      while (iz + 1 < ie && a[iz] == '0') ++iz;
      while (jz + 1 < je && b[jz] == '0') ++jz;
      const std::string_view da(a.data() + iz, ie - iz), db(b.data() + jz, je - jz);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      if (ie - i != je - j) return ie - i > je - j;  // more leading zeros first
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

std::string EncodeProfiles(const ProfileList& profiles) {
  ProfileList sorted = profiles;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& x, const auto& y) { return NaturalLess(x.first, y.first); });
  std::string out;
  for (const auto& [name, option] : sorted) {
    out += Scalar(name) + ":\n";
    out += "  game-id: " + Scalar(option.GameId) + "\n";
    out += "  build-key: " + Scalar(option.BuildKey) + "\n";
    out += "  endpoint: " + Scalar(option.Endpoint) + "\n";
  }
  return out;
}

Result<ProfileList> DecodeProfiles(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return YamlError(e);
  }
  ProfileList profiles;
  if (!root || root.IsNull()) return profiles;
  if (!root.IsMap()) {
    return Errorf("yaml: line {}: the profile file must map profile names to profiles",
                  root.Mark().line + 1);
  }
  try {
    for (const auto& entry : root) {
      TRY_ASSIGN(const std::string name, ScalarText(entry.first, "a profile name"));
      const YAML::Node& body = entry.second;
      MivraOption option;
      if (body && !body.IsNull()) {
        if (!body.IsMap()) {
          return Errorf("yaml: line {}: profile {} must be a mapping", body.Mark().line + 1, name);
        }
        for (const auto& field : body) {
          TRY_ASSIGN(const std::string key, ScalarText(field.first, "a key"));
          std::string* target = key == "game-id"     ? &option.GameId
                                : key == "build-key" ? &option.BuildKey
                                : key == "endpoint"  ? &option.Endpoint
                                                     : nullptr;
          if (!target) continue;  // other keys are ignored
          TRY_ASSIGN(*target, ScalarText(field.second, key));
        }
      }
      // A name given twice: the later entry wins, at the first one's place.
      auto it = std::find_if(profiles.begin(), profiles.end(),
                             [&](const auto& p) { return p.first == name; });
      if (it != profiles.end()) {
        it->second = option;
      } else {
        profiles.emplace_back(name, option);
      }
    }
  } catch (const YAML::Exception& e) {
    return YamlError(e);
  }
  return profiles;
}

Result<Config> Load(const std::string& profile, std::FILE* notices) {
  const std::string name = profile.empty() ? Env("MIVRA_PROFILE") : profile;
  auto all = loadAll(notices);
  if (!all) {
    if (all.error().IsNotFound()) return Error::Wrap(kMissingFile, all.error());
    return std::move(all).error();
  }
  if (name.empty()) return ToConfig(all->front().second);
  for (const auto& [n, option] : *all) {
    if (n == name) return ToConfig(option);
  }
  return Errorf("invalid profile = {}, Please check mivra.yaml", name);
}

Result<std::string> Save(const std::string& profile, const std::string& game_id,
                         const std::string& build_key, const std::string& endpoint) {
  ProfileList profiles;
  if (auto all = loadAll()) {
    profiles = std::move(*all);
  } else if (!all.error().IsNotFound()) {
    return std::move(all).error();
  }
  const MivraOption option{game_id, build_key, endpoint};
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const auto& p) { return p.first == profile; });
  if (it != profiles.end()) {
    it->second = option;
  } else {
    profiles.emplace_back(profile, option);
  }
  const std::string text = EncodeProfiles(profiles);
  TRY_ASSIGN(const std::string dir, GetMivraDir());
  TRY(ensureDirExists(dir));
  TRY_ASSIGN(const std::string target, getTargetPath());
  TRY(utils::ReplaceFile(target, text, utils::kOwnerOnly, utils::ModePolicy::Force));
  return target;
}

}  // namespace mivra::core::config
