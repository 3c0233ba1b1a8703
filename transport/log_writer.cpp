// PLACEHOLDER: replaced by the real implementation.
#include "transport/log_writer.h"
void WriteLogLine(const std::string&, const std::string&) {}
std::string LogTimeStamp() { return {}; }
