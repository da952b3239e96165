#pragma once
// Profiles: named build-service credentials in one YAML file, the profile
// file (~/.mivra/mivra.yaml, or "mivra.yaml" in the working folder, or the
// file named by MIVRA_CONFIG_FILE).

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/platform/console.hpp"

namespace mivra::core::config {

// One profile as stored in the file.
struct MivraOption {
  std::string GameId;    // "game-id": the service user name
  std::string BuildKey;  // "build-key": the service password; never printed
  std::string Endpoint;  // "endpoint": base address of the build service
};

// The loaded profile handed to the rest of the program.
struct Config {
  std::string GameId;
  std::string BuildKey;
  std::string Endpoint;
};

// Where a run looks for its profile file.
struct ProfilePlaces {
  // The home folder, or why it could not be determined (an error only when
  // the home-folder file is needed).
  Result<std::string> Home;
  // The folder whose "mivra.yaml" is taken first: "" for the current folder.
  std::string WorkingFolder;
};

// The profile folder: the home folder followed by "/.mivra".
Result<std::string> GetMivraDir(const Result<std::string>& home);

// The profile to use: `profile`, else MIVRA_PROFILE, else the first profile
// of the file. The line naming a MIVRA_CONFIG_FILE goes to `notices`.
Result<Config> Load(const ProfilePlaces& places, const std::string& profile,
                    platform::TextStream& notices);

// Adds or replaces one profile and writes the home-folder profile file
// (atomically, mode 0600). Gives back the path written. The profiles kept
// are read from where Load reads them; when that is another file than the
// home file, the home file's own profiles are kept too, and of a name both
// hold, the other file's, which is said on the error stream where the two
// differ. The line naming a MIVRA_CONFIG_FILE goes to the output stream.
Result<std::string> Save(const ProfilePlaces& places, const std::string& profile,
                         const std::string& game_id, const std::string& build_key,
                         const std::string& endpoint, const platform::Streams& streams);

// Profiles in the file's own order.
using ProfileList = std::vector<std::pair<std::string, MivraOption>>;

// The profile file's text for the given profiles: sorted by name (runs of
// digits by value), keys in the order game-id, build-key, endpoint.
std::string EncodeProfiles(const ProfileList& profiles);
Result<ProfileList> DecodeProfiles(const std::string& text);

// How long a run waits for a lock file that another run holds (the profile
// file's, a project's): 10 s. The work under those locks takes milliseconds
// (configure) or is another run on the same project, so a longer wait means
// a stuck or parallel run that the user should hear about. A test build may
// shorten it (MIVRA_TEST_LOCK_WAIT_MS).
std::chrono::milliseconds LockWait();

// Less-than for profile names: digit runs compare by numeric value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace mivra::core::config
