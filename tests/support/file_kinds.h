// Entries a local user might plant where the module keeps its files, and
// what the module's files look like on disk. POSIX only: on Windows every
// function returns false and the tests that need them skip.
#pragma once

#include <string>

bool MakeSymbolicLink(const std::string& target, const std::string& link);
bool MakeFifo(const std::string& path);
// Gives path (not what it points to) to another user; needs root.
bool GiveToAnotherUser(const std::string& path);
// Permission bits and whether the entry is a regular file or folder of this
// process's user, not following a link.
bool OwnEntryMode(const std::string& path, unsigned* mode);
bool IsSymbolicLink(const std::string& path);
bool RunsAsRoot();
std::string UserIdText();
