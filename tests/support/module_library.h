// The built module loaded at run time, as a POS program loads it, with its
// nine exports found by their plain names.
#pragma once

#include <memory>
#include <string>

#include "include/MavonKestraSwitch.h"
#include "platform/platform.h"

struct ModuleLibrary {
  decltype(&::InitKestraSetup) InitKestraSetup = nullptr;
  decltype(&::InitKestraSetupEx) InitKestraSetupEx = nullptr;
  decltype(&::InitKestraSetupINI) InitKestraSetupINI = nullptr;
  decltype(&::DeInit) DeInit = nullptr;
  decltype(&::AddTranslation) AddTranslation = nullptr;
  decltype(&::ClearTranslations) ClearTranslations = nullptr;
  decltype(&::GetKestraSetup) GetKestraSetup = nullptr;
  decltype(&::ReadCardDetails) ReadCardDetails = nullptr;
  decltype(&::DoPurchase) DoPurchase = nullptr;

  // The module of this build (loaded once per test process); fails the
  // calling test when it cannot be loaded or an export is missing.
  static ModuleLibrary& Get();

  std::unique_ptr<platform::LoadedLibrary> library;
};

// A fresh folder below the system's temporary folder, removed by nothing:
// tests leave their logs for a person to read.
std::string MakeTestFolder(const std::string& tag);
// Whole file, or empty.
std::string ReadFileText(const std::string& path);
// Today's module (and traffic) log file in a log folder ending with the
// platform's separator.
std::string TodaysLogFile(const std::string& logFolder);
