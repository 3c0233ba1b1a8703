// Module-wide settings shared by every export, the module log line and the
// one way every export hands text back.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "xml/traffic_mask.h"

struct ModuleSettings {
  std::string serverAddress;
  std::string servicePath;
  std::string terminalId;
  std::string merchantId;
  std::string deviceId;
  std::string deviceSerial;
  std::string logFolder;
  std::string recoveryFolder;
};

ModuleSettings& Settings();

// Trimmed arguments, in the export's order.
void InitSetup(const std::string& host, const std::string& port,
               const std::string& merchantId, const std::string& terminalId,
               const std::string& deviceId, const std::string& deviceSerial);
void InitSetupEx(const std::string& host, const std::string& port,
                 const std::string& merchantId, const std::string& terminalId,
                 const std::string& deviceId, const std::string& deviceSerial,
                 const std::string& logFolder,
                 const std::string& recoveryFolder);
void InitSetupIni(const std::string& iniFileName);
void DeInitSetup();

// Log folder chosen by the host program's path ("pelmo.exe", "kolbex.exe").
std::string HostProgramLogFolder(const std::string& hostProgramPath);

// Name of today's module log file.
std::string ModuleLogFileName();
// readableNumbers: the call's own numbers, left readable (see MaskLogLine).
void WriteModuleLog(const std::string& message,
                    const Identifiers& readableNumbers = {});

// Zeroes size bytes and copies at most size - 1 characters; a null buffer is
// left alone.
void CopyToBuffer(char* buffer, std::size_t size, const std::string& text);
// Several buffers as CopyToBuffer fills each, written together.
struct BufferCopy {
  char* buffer;
  std::size_t size;
  const std::string& text;
};
void CopyToBuffers(std::initializer_list<BufferCopy> copies);
