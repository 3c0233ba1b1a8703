#include "tests/support/file_kinds.h"

bool MakeSymbolicLink(const std::string&, const std::string&) { return false; }
bool MakeFifo(const std::string&) { return false; }
bool GiveToAnotherUser(const std::string&) { return false; }
bool OwnEntryMode(const std::string&, unsigned*) { return false; }
bool IsSymbolicLink(const std::string&) { return false; }
bool RunsAsRoot() { return false; }
std::string UserIdText() { return std::string(); }
