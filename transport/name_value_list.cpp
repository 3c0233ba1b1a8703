#include "transport/name_value_list.h"

#include "platform/platform.h"

namespace {

// The name part of a line, or false when the line has no "=".
bool NameOf(const std::string& line, std::string_view* name) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *name = std::string_view(line).substr(0, eq);
  return true;
}

bool Plain(std::string_view name) {
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace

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

int NameValueList::IndexOfName(std::string_view name) const {
  if (unindexed_ == 0 && Plain(name)) {
    auto hit = index_.find(Key(name));
    return hit == index_.end() ? -1 : hit->second;
  }
  for (int i = 0; i < Count(); ++i) {
    std::string_view part;
    if (!NameOf(lines_[i], &part)) continue;  // a line without "=" has no name
    if (platform::SameTextIgnoringCase(part, name)) return i;
  }
  return -1;
}

std::string NameValueList::ValueOf(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

void NameValueList::Set(const std::string& name, const std::string& value) {
  if (unindexed_ == 0 && Plain(name) && !value.empty() &&
      name.find('=') == std::string::npos) {
    // The usual case, one key made and one hash lookup. (A name holding "="
    // never matches a line's name part, which ends before its first "=".)
    auto [at, added] = index_.try_emplace(Key(name), Count());
    if (added)
      lines_.push_back(name + "=" + value);
    else
      lines_[at->second] = name + "=" + value;
    return;
  }
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) {
      lines_.erase(lines_.begin() + i);
      Reindex();
    }
    return;
  }
  if (i >= 0) {
    lines_[i] = name + "=" + value;
    // Another spelling of a name may change what the index holds.
    Reindex();
  } else {
    Append(name + "=" + value);
  }
}

void NameValueList::Append(const std::string& line) {
  lines_.push_back(line);
  Index(Count() - 1);
}

void NameValueList::Clear() {
  lines_.clear();
  index_.clear();
  unindexed_ = 0;
}

void NameValueList::Reserve(int count) {
  if (count <= 0) return;
  lines_.reserve(lines_.size() + static_cast<size_t>(count));
  index_.reserve(index_.size() + static_cast<size_t>(count));
}

void NameValueList::Index(int line) {
  std::string_view name;
  if (!NameOf(lines_[line], &name)) return;
  if (Plain(name))
    index_.emplace(Key(name), line);  // the first line of a name stays
  else
    ++unindexed_;
}

void NameValueList::Reindex() {
  index_.clear();
  unindexed_ = 0;
  for (int i = 0; i < Count(); ++i) Index(i);
}
