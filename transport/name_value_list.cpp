#include "transport/name_value_list.h"

#include "platform/platform.h"

std::string NameValueList::NameAt(int index) const {
  const std::string& line = lines_[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string NameValueList::ValueAt(int index) const {
  const std::string& line = lines_[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int NameValueList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = lines_[i];
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // a line without "=" has no name
    if (platform::SameTextIgnoringCase(line.substr(0, eq), name)) return i;
  }
  return -1;
}

std::string NameValueList::ValueOf(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

void NameValueList::Set(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) lines_.erase(lines_.begin() + i);
    return;
  }
  if (i >= 0)
    lines_[i] = name + "=" + value;
  else
    lines_.push_back(name + "=" + value);
}
