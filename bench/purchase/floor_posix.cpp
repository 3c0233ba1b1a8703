/*
 * Carries out the benchmark's floor operations with libcurl and plain POSIX calls. Each function
 * opens what it needs, does one piece of work and closes it again, so no state passes between
 * calls; only OrderLock keeps a descriptor open, for as long as the object lives. Failures come
 * back as false, or as a negative time, and a partial write counts as a failure.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench/purchase/floor.h"

namespace floor_ops {

namespace {

// libcurl's write callback: out is the string given as CURLOPT_WRITEDATA. Returning anything but
// the number of bytes received would make libcurl abort the transfer.
size_t Keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

bool Post(const std::string& host, int port, const std::string& path,
          const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so body must live until the transfer ends; the size is given
  // because otherwise libcurl would take strlen of it.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  // An HTTP error such as 500 still gives CURLE_OK here, so the status is tested as well.
  const bool ok =
      curl_easy_perform(curl) == CURLE_OK &&
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 200 && status <= 299;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

bool DurableAppend(const std::string& file, const std::string& line) {
  // O_DSYNC makes the write itself wait for the disk, so no fsync follows.
  const int fd = ::open(
      file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, line.data(), line.size()) ==
                  static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && ok;
}

bool CheckedDurableAppend(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC |
                            O_NOFOLLOW | O_NONBLOCK,
                        0644);
  if (fd < 0) return false;
  struct stat st;
  // The check is on the open descriptor, not the name, so it concerns the very file that is
  // written.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::write(fd, line.data(), line.size()) ==
                      static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && ok;
}

OrderLock::OrderLock(const std::string& lockFile, unsigned long long byte)
    : handle_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
      byte_(byte) {
  if (handle_ < 0) return;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(byte_);
  lock.l_len = 1;
  // An open-file-description lock belongs to this open, so a second OrderLock on the same byte is
  // refused even within one process. F_OFD_SETLK returns at once instead of waiting.
  held_ = ::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &lock) == 0;
}

// The close drops the lock.
OrderLock::~OrderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool DurableWrite(const std::string& file, const std::string& content) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) ==
                static_cast<ssize_t>(content.size()) &&
            ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  // The new name reaches the disk too, as the module's file does.
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  // For "a/b/c.cfx" the folder is "a/b/".
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

bool Delete(const std::string& file) { return ::unlink(file.c_str()) == 0; }

double ThreadCpuMicroseconds() {
  timespec t;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) * 1e6 +
         static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace floor_ops
