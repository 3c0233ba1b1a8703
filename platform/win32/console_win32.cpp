/*
 * Tells whether each of the two output streams is a real console, turning on escape handling for
 * stdout on the way, and reads a module's four-part file version out of its resources. The
 * functions do not depend on each other, and failures come back as false or an empty string.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace platform {

bool StdoutIsTerminal() {
  if (!_isatty(_fileno(stdout))) return false;
  // A console shows escapes only with virtual-terminal processing on.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // _isatty is also true for other character devices such as NUL; GetConsoleMode succeeds for a
  // real console alone.
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool StderrIsTerminal() {
  if (!_isatty(_fileno(stderr))) return false;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) != 0;
}

std::string ModuleFileVersion(const std::string& path) {
  // The version resource read as data (kernel32 only, no version.dll):
  // VS_FIXEDFILEINFO starts with the signature 0xFEEF04BD.
  HMODULE file =
      LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!file) return std::string();
  std::string version;
  HRSRC found = FindResourceA(file, MAKEINTRESOURCEA(1), RT_VERSION);
  HGLOBAL loaded = found ? LoadResource(file, found) : nullptr;
  const unsigned char* data =
      loaded ? static_cast<const unsigned char*>(LockResource(loaded))
             : nullptr;
  const DWORD size = found ? SizeofResource(file, found) : 0;
  for (DWORD i = 0; data && i + 16 <= size; i += 4) {
    DWORD words[4];
    std::memcpy(words, data + i, sizeof words);
    if (words[0] != 0xFEEF04BD) continue;
    version = std::to_string(HIWORD(words[2])) + "." +
              std::to_string(LOWORD(words[2])) + "." +
              std::to_string(HIWORD(words[3])) + "." +
              std::to_string(LOWORD(words[3]));
    break;
  }
  // data points into the mapped file, so this has to come after the last read from it.
  FreeLibrary(file);
  return version;
}

}  // namespace platform
