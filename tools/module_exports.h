// The module's exports, found by their plain names in a module loaded
// at run time, as a POS program finds them. Used by the harness and by the
// tests' host programs.
#pragma once

#include <memory>
#include <string>

#include "include/MavonKestraSwitch.h"
#include "platform/host_tools.h"
#include "platform/platform.h"

struct ModuleExports {
  decltype(&::InitKestraSetup) InitKestraSetup = nullptr;
  decltype(&::InitKestraSetupEx) InitKestraSetupEx = nullptr;
  decltype(&::InitKestraSetupINI) InitKestraSetupINI = nullptr;
  decltype(&::DeInit) DeInit = nullptr;
  decltype(&::AddTranslation) AddTranslation = nullptr;
  decltype(&::ClearTranslations) ClearTranslations = nullptr;
  decltype(&::GetKestraSetup) GetKestraSetup = nullptr;
  decltype(&::ReadCardDetails) ReadCardDetails = nullptr;
  decltype(&::DoPurchase) DoPurchase = nullptr;
  decltype(&::SetKestraOption) SetKestraOption = nullptr;
  decltype(&::QueryPurchase) QueryPurchase = nullptr;
  decltype(&::KestraVersion) KestraVersion = nullptr;

  std::unique_ptr<platform::LoadedLibrary> library;

  // False with a message when the file cannot be loaded (library stays
  // null) or lacks an export (that slot stays null).
  bool Load(const std::string& path, std::string* error);
};
