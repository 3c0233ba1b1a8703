// PLACEHOLDER: replaced by the real implementation.
#include "transport/soap_document.h"
#include <pugixml.hpp>
TSoapNativeXMl::TSoapNativeXMl() : doc_(new pugi::xml_document) {}
// Defaulted here and not in the header, which only forward-declares pugi::xml_document: the
// unique_ptr needs the complete type to delete the document, and pugixml.hpp is included in this
// file.
TSoapNativeXMl::~TSoapNativeXMl() = default;
void TSoapNativeXMl::LoadFromText(const std::string&) {}
SoapNode TSoapNativeXMl::RootElement() const { return {}; }
std::string SoapNode::Name() const { return {}; }
std::string SoapNode::PathFromRoot() const { return {}; }
SoapNode SoapNode::FindDescendant(const std::string&) const { return {}; }
std::string SoapNode::TextValue() const { return {}; }
std::string SoapNode::AttributeText(const std::string&) const { return {}; }
int SoapNode::ChildElementCount() const { return 0; }
SoapNode SoapNode::ChildElementAt(int) const { return {}; }
