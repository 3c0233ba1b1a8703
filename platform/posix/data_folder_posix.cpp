#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/data_folder.h"

namespace platform {

namespace {

std::string NonEmptyVariable(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = NonEmptyVariable("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return std::string();
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// Outside Windows the variable is normally unset; the folder at the root
// that it would then give is not the user's to write, and lines would be lost
// without a word. The user's state folder takes its place.
std::string AllUsersDataFolder() {
  const std::string profile = NonEmptyVariable("ALLUSERSPROFILE");
  if (!profile.empty()) return profile;
  const std::string state = NonEmptyVariable("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return WithoutTrailingSlashes(state);
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return WithoutTrailingSlashes(home) + "/.local/state";
}

}  // namespace platform
