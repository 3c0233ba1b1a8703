// The program's standard output as a person sees it. Used by tools only.
#pragma once

#include <string>

namespace platform {

// True when standard output is a terminal that shows ANSI escapes (bold);
// false for a file or a pipe.
bool StdoutIsTerminal();

// True when standard error is a terminal, so a line there can be rewritten
// in place (carriage return, erase to its end).
bool StderrIsTerminal();

// The version a module file carries ("1.2.3.4" from a DLL's version
// resource, "1.2.3" from a versioned .so name behind its links); empty
// when it carries none.
std::string ModuleFileVersion(const std::string& path);

}  // namespace platform
