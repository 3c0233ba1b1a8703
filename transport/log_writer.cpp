#include "transport/log_writer.h"

#include "platform/platform.h"
#include "transport/text.h"

std::string LogTimeStamp() {
  const platform::LocalTime t = platform::Now();
  const std::string d = platform::DateSeparator();
  const std::string s = platform::TimeSeparator();
  using text::Pad;
  return Pad(t.day, 2) + d + Pad(t.month, 2) + d + Pad(t.year, 4) + " " +
         Pad(t.hour, 2) + s + Pad(t.minute, 2) + s + Pad(t.second, 2) + s +
         Pad(t.millisecond, 3);
}

void WriteLogLine(const std::string& fileName, const std::string& text) {
  try {
    std::string path = fileName;
    if (platform::IsHostRelativeLogPath(path))
      path = text::FolderOf(platform::HostProgramPath()) +
             text::FolderPath({"data", "logs"}) + path;
    platform::CreateFolderOf(path);  // a failure shows in the open below
    platform::AppendFile file(path);
    if (!file.IsOpen()) return;
    // The clock is read once the file is open, so lines of several writers
    // are in time order.
    std::string line = LogTimeStamp() + ": ";
    // A long text is cut so that its line still ends with CR LF and the next
    // line starts on a line of its own.
    const size_t room = kMaxLogLineBytes - 2;
    if (line.size() >= room)
      line.resize(room);
    else
      line.append(text, 0, room - line.size());
    line += "\r\n";
    file.Append(line);
  } catch (...) {
    // Logging never stops a payment.
  }
}
