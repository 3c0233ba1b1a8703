// PLACEHOLDER: replaced by the real implementation.
#include "module/translations.h"
void AddTranslationLine(const std::string&, const std::string&) {}
void ReleaseTranslations() {}
const NameValueList* Translations() { return nullptr; }
std::string LookupTranslation(const std::string&) { return {}; }
