/*
 * Carries out the same floor operations with WinHTTP and Win32 file calls. Handles opened by a
 * file function are closed before it returns, the WinHTTP handles go through a scope guard, and
 * only OrderLock holds its handle for the life of the object. Appends rely on write-through,
 * whereas the recovery file is flushed explicitly, followed by its folder.
 */
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "bench/purchase/floor.h"

namespace floor_ops {

namespace {

// Widens byte by byte without any code page, so the text must be ASCII.
std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// Closes a WinHTTP handle when it leaves scope.
struct Internet {
  HINTERNET h;
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

}  // namespace

bool Post(const std::string& host, int port, const std::string& path,
          const std::string& body) {
  // The three guards are destroyed in reverse order: request, connection, then session. A session
  // made here for each call, with no proxy, keeps every POST on a direct and fresh connection.
  Internet session{::WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 0)};
  if (!session.h) return false;
  Internet connection{::WinHttpConnect(session.h, Wide(host).c_str(),
                                       static_cast<INTERNET_PORT>(port), 0)};
  if (!connection.h) return false;
  Internet request{::WinHttpOpenRequest(
      connection.h, L"POST", Wide(path).c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
  if (!request.h) return false;
  const wchar_t* headers = L"Content-Type: text/xml\r\n";
  // A header length of -1 lets WinHTTP measure the zero-terminated string. The two equal sizes say
  // that the whole body goes with this call, so no WinHttpWriteData is needed. The const_cast only
  // suits the parameter's type.
  if (!::WinHttpSendRequest(request.h, headers, static_cast<DWORD>(-1),
                            const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()),
                            static_cast<DWORD>(body.size()), 0) ||
      !::WinHttpReceiveResponse(request.h, nullptr))
    return false;
  // Starts at 0 so that a failed query falls outside 200 to 299 and gives false.
  DWORD status = 0, size = sizeof status;
  ::WinHttpQueryHeaders(
      request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string answer;
  std::vector<char> buf(8192);
  // The answer is read to its end, marked by a successful read of 0 bytes, before the status
  // decides the result.
  for (;;) {
    DWORD got = 0;
    if (!::WinHttpReadData(request.h, buf.data(),
                           static_cast<DWORD>(buf.size()), &got))
      return false;
    if (got == 0) break;
    answer.append(buf.data(), got);
  }
  return status >= 200 && status <= 299;
}

bool DurableAppend(const std::string& file, const std::string& line) {
  // FILE_APPEND_DATA without the general write right makes each write land at the end of the file,
  // with no seek.
  HANDLE h =
      ::CreateFileA(file.c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok = ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()),
                              &wrote, nullptr) &&
                  wrote == line.size();
  return ::CloseHandle(h) && ok;
}

bool CheckedDurableAppend(const std::string& file, const std::string& line) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target; without it the
  // attribute check below would see the target and miss the link.
  HANDLE h =
      ::CreateFileA(file.c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH |
                        FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info;
  DWORD wrote = 0;
  // The write comes last in the chain, so nothing is written unless the handle is a disk file that
  // is neither a link nor a folder.
  const bool ok = ::GetFileType(h) == FILE_TYPE_DISK &&
                  ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info,
                                                 sizeof info) &&
                  (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT |
                                          FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                  ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()),
                              &wrote, nullptr) &&
                  wrote == line.size();
  return ::CloseHandle(h) && ok;
}

namespace {

// Splits a 64-bit offset into the two halves the lock calls take: 0x100000005 gives Offset 5 and
// OffsetHigh 1.
OVERLAPPED At(unsigned long long byte) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(byte & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(byte >> 32);
  return at;
}

}  // namespace

// The file is shared for reading and writing so that a second holder can open it too and be turned
// away by the byte lock, not by the open.
OrderLock::OrderLock(const std::string& lockFile, unsigned long long byte)
    : handle_(reinterpret_cast<std::intptr_t>(
          ::CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))),
      byte_(byte) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at = At(byte_);
  // The range is 1 byte long (low part 1, high part 0). A byte already locked through another
  // handle, even in this process, fails at once and leaves held_ false.
  held_ = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                       0, 1, 0, &at) != 0;
}

// Unlocked before the close: Windows frees the locks a close leaves only
// when it gets round to it.
OrderLock::~OrderLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (h == INVALID_HANDLE_VALUE) return;
  // Unlocking must name exactly the range that was locked, hence the offset rebuilt from byte_.
  if (held_) {
    OVERLAPPED at = At(byte_);
    ::UnlockFileEx(h, 0, 1, 0, &at);
  }
  ::CloseHandle(h);
}

bool DurableWrite(const std::string& file, const std::string& content) {
  HANDLE h =
      ::CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()),
                        &wrote, nullptr) &&
            wrote == content.size() && ::FlushFileBuffers(h);
  // CloseHandle stands first so that the handle is closed even when the write or flush failed.
  ok = ::CloseHandle(h) && ok;
  // The new name reaches the disk too, as the module's file does.
  const std::string folder = file.substr(0, file.find_last_of("\\/") + 1);
  // CreateFile opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers needs
  // write access on the handle.
  HANDLE dir = ::CreateFileA(
      folder.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir != INVALID_HANDLE_VALUE) {
    ok = ::FlushFileBuffers(dir) && ok;
    ::CloseHandle(dir);
  }
  return ok;
}

bool Delete(const std::string& file) {
  return ::DeleteFileA(file.c_str()) != 0;
}

// The negative value makes the purchase benchmark collect no CPU samples and leave out its CPU
// lines.
double ThreadCpuMicroseconds() { return -1; }

}  // namespace floor_ops
