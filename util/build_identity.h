// The build identity ("1.2.0" for a release, "1.2.0-dev+g<commit>" for any
// other build) and the texts that carry it. Kept in a file of its own so that
// a new commit recompiles one file, not the tree.
#pragma once

namespace build {

// Static text, never freed.
const char* Identity();
// "MavonKestraSwitch/<identity>": the User-Agent of every request.
const char* UserAgent();

}  // namespace build
