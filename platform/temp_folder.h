// The folder for temporary files when no folder is configured.
#pragma once

#include <string>

namespace platform {

// Windows: the TMP variable exactly, empty when unset. POSIX: TMP when set
// and not empty, else TMPDIR likewise, else "/tmp".
std::string TemporaryFolder();

}  // namespace platform
