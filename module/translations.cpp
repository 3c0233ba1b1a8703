#include "module/translations.h"

#include <memory>

namespace {

// Absent until the first AddTranslation, absent again after a release.
std::unique_ptr<NameValueList>& Table() {
  static std::unique_ptr<NameValueList> table;
  return table;
}

}  // namespace

void AddTranslationLine(const std::string& name,
                        const std::string& translation) {
  if (!Table()) Table() = std::make_unique<NameValueList>();
  // A present name takes the new spelling in place; an empty translation
  // removes the line. A name holding "=" never matches a line's name part,
  // so it is appended again each time.
  Table()->Set(name, translation);
}

void ReleaseTranslations() { Table().reset(); }

const NameValueList* Translations() { return Table().get(); }

std::string LookupTranslation(const std::string& name) {
  return Table() ? Table()->ValueOf(name) : std::string();
}
