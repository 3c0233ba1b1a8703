/*
 * Opens the module at the given path and looks up its exports by name, carrying on past a missing
 * one so that a single message lists them all.
 */
#include "tools/module_exports.h"

#include <type_traits>

bool ModuleExports::Load(const std::string& path, std::string* error) {
  error->clear();
  std::string why;
  library = platform::LoadedLibrary::Open(path, &why);
  if (!library) {
    *error = "cannot load the module " + path + (why.empty() ? "" : ": " + why);
    return false;
  }
  bool ok = true;
  // slot is a reference to a function pointer, so the reference is stripped to get the type to
  // cast to. With two exports missing, the error holds two messages joined by "; ".
  auto resolve = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        library->Symbol(name));
    if (!slot) {
      *error += std::string(error->empty() ? "" : "; ") + "the module " + path +
                " has no export " + name;
      ok = false;
    }
  };
  resolve(InitKestraSetup, "InitKestraSetup");
  resolve(InitKestraSetupEx, "InitKestraSetupEx");
  resolve(InitKestraSetupINI, "InitKestraSetupINI");
  resolve(DeInit, "DeInit");
  resolve(AddTranslation, "AddTranslation");
  resolve(ClearTranslations, "ClearTranslations");
  resolve(GetKestraSetup, "GetKestraSetup");
  resolve(ReadCardDetails, "ReadCardDetails");
  resolve(DoPurchase, "DoPurchase");
  resolve(SetKestraOption, "SetKestraOption");
  resolve(QueryPurchase, "QueryPurchase");
  resolve(KestraVersion, "KestraVersion");
  return ok;
}
