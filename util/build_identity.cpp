#include "util/build_identity.h"

#include "kestra_build_id.h"

namespace build {

// Both live in the shipped binary's read-only data, so `strings` finds the
// identity in a .so as Explorer finds it in a DLL's version resource.
const char* Identity() { return KESTRA_BUILD_ID; }
const char* UserAgent() { return "MavonKestraSwitch/" KESTRA_BUILD_ID; }

}  // namespace build
