#include "platform/data_folder.h"
#include "platform/platform.h"

namespace platform {

std::string AllUsersDataFolder() { return GetEnv("ALLUSERSPROFILE"); }

}  // namespace platform
