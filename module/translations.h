// The host's replacements for the labels of the switch's additional receipt
// lines. Absent until the first AddTranslation.
#pragma once

#include <string>

#include "util/name_value_list.h"

// Arguments already trimmed.
void AddTranslationLine(const std::string& name, const std::string& translation);
void ReleaseTranslations();
// The table, or nullptr when there is none.
const NameValueList* Translations();
// Translation of a name as the switch sent it, or empty.
std::string LookupTranslation(const std::string& name);
