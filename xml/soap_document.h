// The XML document in which every answer of the switch is read: elements
// are named without their prefixes and namespace declarations are not
// attributes, so readers find elements by plain names and paths.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

class SoapNode;

// How an answer's names and texts are read, by the document below and by
// any reader that takes an answer from its text: they must agree.
// An element's name without its prefix: everything after the first colon.
std::string_view LocalName(std::string_view name);
// Declarations (xmlns, xmlns:p, in that letter case) are not attributes of
// the answer; other names, prefixed ones too, are read as they stand.
bool IsNamespaceDeclaration(std::string_view name);
// The first ">" at or after from that no quoted attribute value holds, or
// npos; *openQuote (when given) receives the quote left open at the end of
// text, 0 when none is.
size_t TagClose(std::string_view text, size_t from, char* openQuote = nullptr);
// An element's text without codes 0 to 32 at either end.
inline std::string_view TrimmedText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

class TSoapNativeXMl {
 public:
  TSoapNativeXMl();
  ~TSoapNativeXMl();
  TSoapNativeXMl(const TSoapNativeXMl&) = delete;
  TSoapNativeXMl& operator=(const TSoapNativeXMl&) = delete;

  // Replaces the document by what it reads of text; never fails.
  void LoadFromText(const std::string& text);
  // First element at top level; a null node when there is none.
  SoapNode RootElement() const;
  // True when the last text loaded was a whole, well-formed document. A cut
  // answer still leaves the part that was read in the tree.
  bool WellFormed() const { return wellFormed_; }
  // False when no element or attribute is named Fault (in any letter case):
  // a search for one can then be left out. Told by the text, not the tree.
  bool MayHoldFault() const { return holdsFault_; }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  bool wellFormed_ = false;
  bool holdsFault_ = false;
};

// A handle to an element or an attribute of a document; null when absent.
// Valid while its document lives and is not reloaded.
class SoapNode {
 public:
  SoapNode() = default;
  explicit operator bool() const { return node_ != nullptr; }
  bool IsAttribute() const { return attribute_ != nullptr; }

  std::string Name() const;
  std::string PathFromRoot() const;
  // Depth first in document order (attributes first), each node before its
  // sub-nodes, the start node never a candidate. A text beginning with "/"
  // is compared with PathFromRoot, any other with Name, both without regard
  // to case.
  SoapNode FindDescendant(const std::string& text) const;
  std::string TextValue() const;
  std::string AttributeText(std::string_view name) const;
  // The same texts without a copy where they need no conversion: a view of
  // the document, else of *scratch. Valid while both are unchanged.
  std::string_view TextView(std::string* scratch) const;
  std::string_view AttributeView(std::string_view name,
                                 std::string* scratch) const;
  int ChildElementCount() const;
  // Walks from the first child each time: for one child, not for a loop.
  SoapNode ChildElementAt(int index) const;
  // A loop over the child elements: for (c = First...; c; c = c.Next...).
  SoapNode FirstChildElement() const;
  SoapNode NextSiblingElement() const;
  // For a loop over many children without a call for each: every child
  // element's attribute of that name (as AttributeView reads it) and its
  // text (as TextView reads it), in document order. The views are valid
  // during the call only.
  using ChildVisit = void (*)(void* context, std::string_view attribute,
                              std::string_view text);
  void VisitChildElements(std::string_view attribute, ChildVisit visit,
                          void* context) const;
  // First child element of that name, compared without regard to case; with
  // count, how many child elements have the name.
  SoapNode ChildElement(std::string_view name, int* count = nullptr) const;
  // What one more step of a path finds: an attribute of that name, else the
  // first child element of that name.
  SoapNode Step(std::string_view name) const;
  // Step for each of count names in one pass over the children; found[i]
  // receives what Step(names[i]) would.
  void StepAll(const std::string_view* names, size_t count,
               SoapNode* found) const;

 private:
  friend class TSoapNativeXMl;
  // pugi's internal structs, kept opaque here.
  SoapNode(void* node, void* attribute) : node_(node), attribute_(attribute) {}
  pugi::xml_node_struct* Element() const;
  void* node_ = nullptr;       // the element (the owner, for an attribute)
  void* attribute_ = nullptr;  // set for an attribute
};
