// What no implementation of a purchase can avoid, done as plainly as the
// system allows: one HTTP POST of the envelope on a fresh connection, a
// durable append per log line, and the recovery file written durably and
// deleted. One implementation per system (libcurl, WinHTTP).
#pragma once

#include <cstdint>
#include <string>

namespace floor_ops {

// POST body to http://host:port/path; false when no 2xx answer came back.
bool Post(const std::string& host, int port, const std::string& path,
          const std::string& body);
// open (create, append, write-through), one write, close.
bool DurableAppend(const std::string& file, const std::string& line);
// The same, the open refusing a link or anything but a regular file on a
// disk, as every log open now must.
bool CheckedDurableAppend(const std::string& file, const std::string& line);

// The least lock that keeps a second call for an order out, from this
// process or another, and goes with its process: one byte of a lock file,
// locked without waiting, unlocked and closed when the object goes.
class OrderLock {
 public:
  OrderLock(const std::string& lockFile, unsigned long long byte);
  ~OrderLock();
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;
  bool held() const { return held_; }

 private:
  std::intptr_t handle_;
  unsigned long long byte_;
  bool held_ = false;
};
// create/truncate, write, flush to the disk, close, flush its folder.
bool DurableWrite(const std::string& file, const std::string& content);
bool Delete(const std::string& file);

// CPU time of the calling thread in microseconds, or a negative number where
// the system counts it too coarsely to time one purchase (Windows counts it
// in scheduler ticks).
double ThreadCpuMicroseconds();

}  // namespace floor_ops
