/*
 * Keeps one appending descriptor, with O_APPEND placing each write at the current end of the file,
 * after whatever others have added.
 */
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/foreign_writer.h"

ForeignWriter::ForeignWriter(const std::string& path, bool)
    : handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                     0644)) {}

ForeignWriter::~ForeignWriter() { Close(); }

bool ForeignWriter::IsOpen() const { return handle_ >= 0; }

bool ForeignWriter::Append(const std::string& bytes) {
  return IsOpen() &&
         ::write(static_cast<int>(handle_), bytes.data(), bytes.size()) ==
             static_cast<ssize_t>(bytes.size());
}

void ForeignWriter::Close() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
  // Makes a second Close, such as the destructor's, do nothing instead of closing a number the
  // system may have reused.
  handle_ = -1;
}

bool OpensCanDenyWriting() { return false; }
