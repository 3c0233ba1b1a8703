// A port on 127.0.0.1 where connecting never completes: a listening socket
// that accepts nothing and whose queue is already full, so the system drops
// further connection requests instead of refusing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  bool IsValid() const { return port_ != 0; }
  std::string Port() const { return std::to_string(port_); }

 private:
  std::intptr_t listener_ = -1;
  std::vector<std::intptr_t> fillers_;
  unsigned port_ = 0;
};
