/*
 * Keeps one appending handle whose share mode decides whether other programs may open the file for
 * writing meanwhile.
 */
#include <windows.h>

#include "tests/support/foreign_writer.h"

namespace {

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// FILE_APPEND_DATA without general write access puts each write at the end of the file. Deleting
// is not shared, so the file cannot be deleted or renamed while the handle is open. A failed open
// stores INVALID_HANDLE_VALUE, which IsOpen() tests for.
ForeignWriter::ForeignWriter(const std::string& path, bool sharesWriting)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileA(
          path.c_str(), FILE_APPEND_DATA,
          FILE_SHARE_READ | (sharesWriting ? FILE_SHARE_WRITE : 0), nullptr,
          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

ForeignWriter::~ForeignWriter() { Close(); }

bool ForeignWriter::IsOpen() const {
  return H(handle_) != INVALID_HANDLE_VALUE;
}

bool ForeignWriter::Append(const std::string& bytes) {
  DWORD wrote = 0;
  return IsOpen() &&
         ::WriteFile(H(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                     &wrote, nullptr) &&
         wrote == bytes.size();
}

void ForeignWriter::Close() {
  if (IsOpen()) ::CloseHandle(H(handle_));
  // Makes a second Close, such as the destructor's, do nothing.
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

bool OpensCanDenyWriting() { return true; }
