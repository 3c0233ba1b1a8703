// The folder that stands for ALLUSERSPROFILE, below which the default log
// folder lies.
#pragma once

#include <string>

namespace platform {

// Windows: the ALLUSERSPROFILE variable exactly, empty when unset. POSIX,
// where that variable is normally unset: ALLUSERSPROFILE when set and not
// empty, else XDG_STATE_HOME when it is an absolute folder, else
// $HOME/.local/state (the user database's home when HOME is unset or empty).
// No separator at the end.
std::string AllUsersDataFolder();

}  // namespace platform
