// Module-wide settings shared by every export, the module log line and the
// one way every export hands text back.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "transport/http_communicator.h"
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
  // Why the host or port given cannot name the switch; empty when they can.
  std::string addressProblem;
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

// The switch address made of a trimmed host and port: the host's own
// "http://" or "https://" (any letter case) or else "http://", the host, ":"
// and the port. problem is empty when both are usable: a host without "#",
// "?", "/" or blanks, and a port of digits from 1 to 65535 or empty (the
// communicator's default port, 51000).
struct SwitchAddress {
  std::string address;
  std::string problem;
};
SwitchAddress MakeSwitchAddress(const std::string& host,
                                const std::string& port);

// False, with the reason in the module log, when the initialised host or
// port cannot name the switch: the caller then posts nothing.
bool SwitchAddressUsable();

// A communicator to the initialised switch: TLS 1.2 or later for an https
// address, trusting the TlsCaFile option's authority besides the system's.
THTTPCommunicator SwitchCommunicator();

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
