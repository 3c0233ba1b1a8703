#include "transport/log_writer.h"

#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "util/text.h"

namespace {

void AppendTimeStamp(std::string& out) {
  const platform::LocalTime t = platform::Now();
  std::string d, s;
  platform::DateAndTimeSeparators(&d, &s);
  text::AppendPad(out, t.day, 2);
  out += d;
  text::AppendPad(out, t.month, 2);
  out += d;
  text::AppendPad(out, t.year, 4);
  out += ' ';
  text::AppendPad(out, t.hour, 2);
  out += s;
  text::AppendPad(out, t.minute, 2);
  out += s;
  text::AppendPad(out, t.second, 2);
  out += s;
  text::AppendPad(out, t.millisecond, 3);
}

}  // namespace

std::string DailyLogFileName(const std::string& folder,
                             const std::string& name) {
  const platform::LocalTime t = platform::Now();
  std::string path;
  path.reserve(folder.size() + name.size() + 13);
  path += folder;
  path += name;
  path += '-';
  text::AppendPad(path, t.year, 4);
  text::AppendPad(path, t.month, 2);
  text::AppendPad(path, t.day, 2);
  path += ".log";
  return path;
}

std::string LogTimeStamp() {
  std::string stamp;
  AppendTimeStamp(stamp);
  return stamp;
}

void WriteLogLine(const std::string& fileName, const std::string& text) {
  try {
    std::string relative;
    const bool hostRelative = platform::IsHostRelativeLogPath(fileName);
    if (hostRelative)
      relative = text::FolderOf(platform::HostProgramPath()) +
                 text::FolderPath({"data", "logs"}) + fileName;
    const std::string& path = hostRelative ? relative : fileName;
    // Folders are made only when the open says one is missing: a daily file
    // is opened thousands of times for each time its folder is new.
    std::optional<platform::AppendFile> file(std::in_place, path);
    if (!file->IsOpen() && file->FolderMissing() &&
        platform::CreateFolderOf(path))
      file.emplace(path);
    if (!file->IsOpen()) return;
    // The clock is read once the file is open, so lines of several writers
    // are in time order.
    std::string line;
    const size_t room = kMaxLogLineBytes - 2;
    line.reserve(32 + std::min(text.size(), room));
    AppendTimeStamp(line);
    line += ": ";
    // A long text is cut so that its line still ends with CR LF and the next
    // line starts on a line of its own.
    if (line.size() >= room)
      line.resize(room);
    else
      line.append(text, 0, room - line.size());
    line += "\r\n";
    file->Append(line);
  } catch (...) {
    // Logging never stops a payment.
  }
}
