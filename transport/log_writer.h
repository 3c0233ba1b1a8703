// Appends one time-stamped line to a log file: open, append, close.
#pragma once

#include <string>

// Longest line written, CR LF included.
inline constexpr size_t kMaxLogLineBytes = 65534;

// Never fails in a way the caller sees; a line that cannot be written is lost.
void WriteLogLine(const std::string& fileName, const std::string& text);

// folder + name + "-yyyymmdd.log" for today.
std::string DailyLogFileName(const std::string& folder,
                             const std::string& name);

// "dd/mm/yyyy HH:NN:SS:zzz" with the regional date and time separators.
std::string LogTimeStamp();
