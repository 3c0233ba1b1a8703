/*
 * Gives the all-users data folder straight from the ALLUSERSPROFILE environment variable.
 */
#include "platform/data_folder.h"
#include "platform/platform.h"
#include "platform/win32/win32_files.h"

namespace platform {

std::string AllUsersDataFolder() { return GetEnv("ALLUSERSPROFILE", nullptr); }

}  // namespace platform
