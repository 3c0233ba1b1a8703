#include "transport/name_value_list.h"

#include "transport/text.h"

namespace {

std::string Key(std::string_view name) {
  return text::LowerAscii(std::string(name));
}

}  // namespace

std::string NameValueList::NameAt(int index) const {
  const Entry& e = lines_[Pos(index)];
  return e.nameSize == std::string::npos ? e.text : e.text.substr(0, e.nameSize);
}

std::string NameValueList::ValueAt(int index) const {
  const Entry& e = lines_[Pos(index)];
  return e.nameSize == std::string::npos ? std::string()
                                         : e.text.substr(e.nameSize + 1);
}

int NameValueList::IndexOfName(std::string_view name) const {
  // A line's name ends before its first "=": a name holding one matches none.
  if (name.find('=') != std::string_view::npos) return -1;
  if (!index_.empty()) {
    const auto found = index_.find(Key(name));
    return found == index_.end() ? -1 : found->second;
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Entry& e = lines_[i];
    if (e.nameSize != std::string::npos &&
        text::EqualsIgnoringAsciiCase(
            std::string_view(e.text).substr(0, e.nameSize), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string NameValueList::ValueOf(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueAt(i);
}

void NameValueList::Set(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append("=").append(value);
  if (i < 0) {
    if (!value.empty()) Append(line);
    return;
  }
  if (value.empty()) {
    lines_.erase(lines_.begin() + i);
    Reindex();
    return;
  }
  // The same name in another spelling: its key, and so the index, stay.
  lines_[Pos(i)] = Entry{std::move(line), name.size()};
}

void NameValueList::Append(std::string_view line) {
  Add(Entry{std::string(line), line.find('=')});
}

void NameValueList::Add(Entry entry) {
  lines_.push_back(std::move(entry));
  if (lines_.size() == kUnindexedLines + 1) {
    Reindex();
  } else if (!index_.empty()) {
    const Entry& e = lines_.back();
    if (e.nameSize != std::string::npos)
      index_.emplace(Key(std::string_view(e.text).substr(0, e.nameSize)),
                     Count() - 1);
  }
}

void NameValueList::Clear() {
  lines_.clear();
  index_.clear();
}

void NameValueList::Reserve(int count) {
  if (count <= 0) return;
  const std::size_t total = lines_.size() + static_cast<std::size_t>(count);
  lines_.reserve(total);
  if (total > kUnindexedLines) index_.reserve(total);
}

// The first line of each name holds its place.
void NameValueList::Reindex() {
  index_.clear();
  if (lines_.size() <= kUnindexedLines) return;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Entry& e = lines_[i];
    if (e.nameSize != std::string::npos)
      index_.emplace(Key(std::string_view(e.text).substr(0, e.nameSize)),
                     static_cast<int>(i));
  }
}
