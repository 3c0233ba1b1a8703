// kestra-pos: the module's exports as commands, run one after the other in
// one process, as a POS program would call them.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "platform/platform.h"
#include "tools/module_exports.h"

namespace kestrapos {

// One command as written: its name and its words after it.
struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string origin;  // where it was written, for usage errors
};

struct OutputOptions {
  bool json = false;         // one JSON object per call
  bool rawReceipts = false;  // receipts as their mark-up
  bool boldEscapes = false;  // ANSI bold in printed receipts
  // While a call waits on the switch: a line on stderr that counts the
  // seconds (a terminal), or one plain line (a file or a pipe).
  bool progress = true;
  bool progressOnTerminal = false;
  size_t paperWidth = 38;   // receipts wrapped to this many columns
  bool showTracks = false;  // a test card's tracks whole (others stay masked)
};

// The module beside the harness: in its folder, or (native build, where the
// programs sit in bin/) one folder up.
std::string DefaultModulePath();

// Splits one script line into words: blanks separate, double or single
// quotes group (no escapes inside), a word starting with # starts a comment.
bool SplitScriptLine(const std::string& line, std::vector<std::string>* words,
                     std::string* error);

// Splits the command words of the command line at "--" and expands
// "script FILE" into the file's commands. False with a message on a usage
// error; nothing has run then.
bool CollectCommands(const std::vector<std::string>& words,
                     std::vector<Command>* commands, std::string* error);

// Checks a command's words against its usage; false with a message.
bool CheckCommand(const Command& command, std::string* error);

// Runs the commands in order, printing each call; every command has been
// checked before.
void RunCommands(const ModuleExports& module,
                 const std::vector<Command>& commands,
                 const OutputOptions& options, std::ostream& out);

// The usage text.
std::string Usage();

// Harness options stand anywhere among the words; a purchase option's value
// (the word after --order and the like) is never taken for one.
bool IsPurchaseOptionWithValue(const std::string& word);

// Text as a JSON string literal: UTF-8 passes, other bytes above 127 are
// read as Latin-1.
std::string JsonString(const std::string& text);

}  // namespace kestrapos
