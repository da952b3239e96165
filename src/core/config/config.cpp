#include "core/config/config.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/strings.hpp"
#include "core/config/settings.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/env.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::config {
namespace {

constexpr const char* kMissingFile =
    "the mivra.yaml does not exist. Please use command: mivra configure --game-id <value> "
    "--build-key <value> --profile <value>";
constexpr const char* kNoProfile = "invalid mivra.yaml, Please use command: mivra configure";
constexpr const char* kLocalFile = "mivra.yaml";
// The longest key, quotes included, that a YAML reader accepts without the
// explicit-key indicator "?".
constexpr size_t kMaxImplicitKeyBytes = 1024;
// A profile file holds a few lines per profile; anything near this size is
// not one (MIVRA_CONFIG_FILE=/dev/zero would otherwise read forever).
constexpr uint64_t kMaxProfileFileBytes = uint64_t{16} << 20;

std::string Env(const char* name) { return platform::GetEnv(name).value_or(""); }

Result<std::string> getTargetPath(const Result<std::string>& home) {
  TRY_ASSIGN(const std::string dir, GetMivraDir(home));
  return dir + "/mivra.yaml";
}

// Reads a profile file. Only a regular file (after following links) is
// read: a named pipe would block the run (and configure's lock) until some
// other program writes to it, and a device is no profile file.
Result<std::string> readProfileFile(const std::string& path) {
  TRY_ASSIGN(const platform::FileInfo info, platform::GetFileInfo(path));
  if (info.type == platform::FileType::Directory) {
    return Errorf("read {}: is a directory", path);
  }
  if (info.type != platform::FileType::Regular) {
    return Errorf("read {}: not a regular file", path);
  }
  return platform::ReadFile(path, kMaxProfileFileBytes);
}

// The profile file the profiles are read from, and its text.
struct ProfileSource {
  std::string path;
  std::string text;
  bool is_home = false;  // the home-folder file itself
};

// `notices` null: the MIVRA_CONFIG_FILE line was printed already.
Result<ProfileSource> findConfigFile(const ProfilePlaces& places, platform::TextStream* notices) {
  if (const std::string explicit_file = Env("MIVRA_CONFIG_FILE"); !explicit_file.empty()) {
    if (notices != nullptr) {
      notices->Print("load config from MIVRA_CONFIG_FILE, filepath = {}\n", explicit_file);
      notices->Flush();
    }
    TRY_ASSIGN(std::string text, readProfileFile(explicit_file));
    return ProfileSource{explicit_file, std::move(text), false};
  }
  const std::string local_file = platform::InFolder(places.WorkingFolder, kLocalFile);
  if (auto local = readProfileFile(local_file)) {
    return ProfileSource{local_file, std::move(*local), false};
  }
  TRY_ASSIGN(const std::string target, getTargetPath(places.Home));
  TRY_ASSIGN(std::string text, readProfileFile(target));
  return ProfileSource{target, std::move(text), true};
}

struct LoadedProfiles {
  ProfileSource source;
  ProfileList profiles;
};

Result<LoadedProfiles> loadAll(const ProfilePlaces& places, platform::TextStream* notices) {
  TRY_ASSIGN(ProfileSource source, findConfigFile(places, notices));
  TRY_ASSIGN(ProfileList profiles, DecodeProfiles(source.text));
  if (profiles.empty()) return Error(kNoProfile);
  return LoadedProfiles{std::move(source), std::move(profiles)};
}

Status ensureDirExists(const std::string& path) {
  if (auto info = platform::GetFileInfo(path); !info && info.error().IsNotFound()) {
    return platform::MakeDirs(path);
  }
  return Ok();
}

Config ToConfig(const MivraOption& o) { return Config{o.GameId, o.BuildKey, o.Endpoint}; }

// --- YAML scalars -----------------------------------------------------------

// A left-to-right reader of the YAML 1.1 scalar forms below. Every check is a
// loop over the text (no backtracking, no recursion), so values of any length
// are decided in linear time and constant stack.
class ScalarScanner {
 public:
  explicit ScalarScanner(std::string_view text) : s_(text) {}

  bool AtEnd() const { return i_ == s_.size(); }
  size_t Position() const { return i_; }
  void Reset(size_t position) { i_ = position; }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool TakeAny(std::string_view set) {
    if (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) {
      ++i_;
      return true;
    }
    return false;
  }
  bool TakeWord(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // Characters of `set`, at least `min`; gives back how many were taken.
  size_t TakeRun(std::string_view set, size_t min = 0) {
    const size_t from = i_;
    while (TakeAny(set)) {
    }
    if (i_ - from < min) i_ = from;
    return i_ - from;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsOrUnderscore = "0123456789_";

// [-+]?[0-9][0-9_]*  (also the start of a float and a sexagesimal number)
bool TakeInteger(ScalarScanner& in) {
  in.TakeAny("-+");
  if (!in.TakeAny(kDigits)) return false;
  in.TakeRun(kDigitsOrUnderscore);
  return true;
}

bool IsInteger(std::string_view s) {
  ScalarScanner in(s);
  return TakeInteger(in) && in.AtEnd();
}

// [-+]?0x[0-9a-fA-F_]+ | 0o[0-7_]+ | 0b[01_]+
bool IsRadixInteger(std::string_view s) {
  ScalarScanner in(s);
  const bool signed_number = in.TakeAny("-+");
  if (in.TakeWord("0x")) return in.TakeRun("0123456789abcdefABCDEF_", 1) > 0 && in.AtEnd();
  if (signed_number) return false;
  if (in.TakeWord("0o")) return in.TakeRun("01234567_", 1) > 0 && in.AtEnd();
  if (in.TakeWord("0b")) return in.TakeRun("01_", 1) > 0 && in.AtEnd();
  return false;
}

// [-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?
bool IsFloat(std::string_view s) {
  ScalarScanner in(s);
  in.TakeAny("-+");
  if (in.Take('.')) {
    if (in.TakeRun(kDigits, 1) == 0) return false;
  } else {
    if (!in.TakeAny(kDigits)) return false;
    in.TakeRun(kDigitsOrUnderscore);
    if (in.Take('.')) in.TakeRun(kDigitsOrUnderscore);
  }
  if (in.TakeAny("eE")) {
    in.TakeAny("-+");
    if (in.TakeRun(kDigits, 1) == 0) return false;
  }
  return in.AtEnd();
}

// [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool IsInfinityOrNaN(std::string_view s) {
  static const std::set<std::string_view> kWords = {".inf",  ".Inf",  ".INF",  "+.inf",
                                                    "+.Inf", "+.INF", "-.inf", "-.Inf",
                                                    "-.INF", ".nan",  ".NaN",  ".NAN"};
  return kWords.count(s) != 0;
}

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?
bool IsDateLike(std::string_view s) {
  ScalarScanner in(s);
  if (in.TakeRun(kDigits) != 4 || !in.Take('-')) return false;
  const size_t month = in.TakeRun(kDigits);
  if (month < 1 || month > 2 || !in.Take('-')) return false;
  const size_t day = in.TakeRun(kDigits);
  if (day < 1 || day > 2) return false;
  return in.AtEnd() || in.TakeAny("Tt ");
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool IsSexagesimal(std::string_view s) {
  ScalarScanner in(s);
  if (!TakeInteger(in)) return false;
  size_t groups = 0;
  while (in.Take(':')) {
    // [0-5]?[0-9]: one or two digits, the first of two at most 5.
    const size_t at = in.Position();
    const size_t digits = in.TakeRun(kDigits);
    if (digits == 0 || digits > 2) return false;
    if (digits == 2 && s[at] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (in.Take('.')) in.TakeRun(kDigitsOrUnderscore);
  return in.AtEnd();
}

// Whether a plain scalar with this text would read back as something other
// than a string (null, boolean, number, timestamp).
bool ResolvesToOtherKind(const std::string& s) {
  static const std::set<std::string_view> kWords = {
      "~",     "null", "Null", "NULL", "true", "True", "TRUE", "false", "False",
      "FALSE", "yes",  "Yes",  "YES",  "no",   "No",   "NO",   "on",    "On",
      "ON",    "off",  "Off",  "OFF",  "y",    "Y",    "n",    "N"};
  return kWords.count(s) != 0 || IsInteger(s) || IsRadixInteger(s) || IsFloat(s) ||
         IsInfinityOrNaN(s) || IsDateLike(s) || IsSexagesimal(s);
}

// Characters a YAML reader drops or changes in a plain scalar: everything
// outside YAML's printable set, the byte order mark (dropped), and the
// Unicode line breaks NEL, LS and PS (read as line breaks).
bool ChangedByReader(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;  // C1 controls, NEL included
  return cp == 0xFEFF || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF;
}

// Whether the text can stand as a plain scalar and read back unchanged.
bool PlainIsSafe(const std::string& s) {
  if (s.empty()) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos)
    return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (size_t i = 0; i < s.size();) {
    const auto [cp, len] = base::DecodeUtf8(s, i);
    if (len == 0 || ChangedByReader(cp)) return false;
    i += len;
  }
  return true;
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto [cp, len] = base::DecodeUtf8(s, i);
    if (len > 1) {
      // Characters a reader would drop or read as a line break are escaped,
      // so every name and value reads back as it was written.
      if (ChangedByReader(cp)) {
        out += fmt::format("\\u{:04X}", cp);
      } else {
        out.append(s, i, len);
      }
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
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

bool SameOption(const MivraOption& a, const MivraOption& b) {
  return a.GameId == b.GameId && a.BuildKey == b.BuildKey && a.Endpoint == b.Endpoint;
}

// Whether two paths name one file.
bool SameFile(const std::string& a, const std::string& b) {
  const auto x = platform::GetFileIdentity(a);
  const auto y = platform::GetFileIdentity(b);
  return x && y && x->device == y->device && x->file == y->file;
}

// The profiles configure writes back besides the one it sets. They are read
// from where Load reads them (MIVRA_CONFIG_FILE, ./mivra.yaml, the home
// file), but configure writes the home file: when they come from another
// file, the home file's own profiles are kept too, and of a name that both
// files hold, the one that Load would give. Such names are reported on
// `warnings` (when not null) where the two differ.
Result<ProfileList> profilesToKeep(const ProfilePlaces& places, const std::string& target,
                                   platform::TextStream* notices, platform::TextStream* warnings) {
  auto all = loadAll(places, notices);
  if (!all && !all.error().IsNotFound()) return std::move(all).error();
  if (all && (all->source.is_home || SameFile(all->source.path, target))) {
    return std::move(all->profiles);
  }
  ProfileList kept;
  if (auto home = readProfileFile(target)) {
    auto decoded = DecodeProfiles(*home);
    if (!decoded) {
      return Wrapf(decoded.error(), "cannot keep the profiles of {}: {}", target, decoded.error());
    }
    kept = std::move(*decoded);
  } else if (!home.error().IsNotFound()) {
    return Wrapf(home.error(), "cannot keep the profiles of {}: {}", target, home.error());
  }
  if (!all) return kept;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < kept.size(); ++i) at.emplace(kept[i].first, i);
  for (auto& [name, option] : all->profiles) {
    const auto found = at.find(name);
    if (found == at.end()) {
      at.emplace(name, kept.size());
      kept.emplace_back(name, std::move(option));
      continue;
    }
    MivraOption& home_option = kept[found->second].second;
    if (warnings != nullptr && !SameOption(home_option, option)) {
      warnings->Print("profile {} is in both {} and {}: keeping the one in {}\n", base::Quote(name),
                      target, all->source.path, all->source.path);
    }
    home_option = std::move(option);
  }
  return kept;
}

}  // namespace

Result<std::string> GetMivraDir(const Result<std::string>& home) {
  if (!home) return home.error();
  return *home + "/.mivra";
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
    const std::string key = Scalar(name);
    // A YAML reader takes a key written the short way only up to 1024
    // characters: a longer one is written as an explicit key ("? key",
    // then ":" on a line of its own), which has no such limit.
    if (key.size() > kMaxImplicitKeyBytes) {
      out += "? " + key + "\n:\n";
    } else {
      out += key + ":\n";
    }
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
  std::unordered_map<std::string, size_t> index;  // name -> place in `profiles`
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
      const auto [it, added] = index.emplace(name, profiles.size());
      if (added) {
        profiles.emplace_back(name, std::move(option));
      } else {
        profiles[it->second].second = std::move(option);
      }
    }
  } catch (const YAML::Exception& e) {
    return YamlError(e);
  }
  return profiles;
}

Result<Config> Load(const ProfilePlaces& places, const std::string& profile,
                    platform::TextStream& notices) {
  const std::string name = profile.empty() ? Env("MIVRA_PROFILE") : profile;
  auto all = loadAll(places, &notices);
  if (!all) {
    if (all.error().IsNotFound()) return Error::Wrap(kMissingFile, all.error());
    return std::move(all).error();
  }
  const ProfileList& profiles = all->profiles;
  if (name.empty()) return ToConfig(profiles.front().second);
  for (const auto& [n, option] : profiles) {
    if (n == name) return ToConfig(option);
  }
  return Errorf("invalid profile = {}, Please check mivra.yaml", name);
}

Result<std::string> Save(const ProfilePlaces& places, const std::string& profile,
                         const std::string& game_id, const std::string& build_key,
                         const std::string& endpoint, const platform::Streams& streams) {
  // The whole read-modify-write holds the lock, so that runs in parallel
  // each keep their profile; the lock file lives in the profile folder,
  // which is therefore made first.
  TRY_ASSIGN(const std::string dir, GetMivraDir(places.Home));
  TRY_ASSIGN(const std::string target, getTargetPath(places.Home));
  platform::TextStream* notices = &streams.Out();
  if (auto info = platform::GetFileInfo(dir); !info && info.error().IsNotFound()) {
    // A failed configure leaves nothing behind, not even the folder: the
    // profiles to keep must be readable before it is made. They are read
    // again under the lock (the notice about MIVRA_CONFIG_FILE only once).
    TRY(profilesToKeep(places, target, notices, nullptr));
    notices = nullptr;
  }
  TRY(ensureDirExists(dir));
  TRY_ASSIGN(const platform::FileLock lock,
             platform::FileLock::Acquire(target + ".lock", LockWait()));

  TRY_ASSIGN(ProfileList profiles, profilesToKeep(places, target, notices, &streams.Err()));
  const MivraOption option{game_id, build_key, endpoint};
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const auto& p) { return p.first == profile; });
  if (it != profiles.end()) {
    it->second = option;
  } else {
    profiles.emplace_back(profile, option);
  }
  const std::string text = EncodeProfiles(profiles);
  // Replaced in one step: a reader without the lock (Load) sees the old
  // file or the new one, never half of one.
  TRY(platform::ReplaceFile(target, text, platform::kOwnerOnly, platform::ModePolicy::Force));
  return target;
}

std::chrono::milliseconds LockWait() {
  constexpr std::chrono::milliseconds kDefault{10'000};
  if constexpr (settings::TestOverrides) {
    const std::string value = Env("MIVRA_TEST_LOCK_WAIT_MS");
    if (!value.empty() && value.size() < 9 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::chrono::milliseconds(std::stol(value));
    }
  }
  return kDefault;
}

}  // namespace mivra::core::config
