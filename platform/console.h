// The program's standard output as a person sees it. Used by tools only.
#pragma once

namespace platform {

// True when standard output is a terminal that shows ANSI escapes (bold);
// false for a file or a pipe.
bool StdoutIsTerminal();

}  // namespace platform
