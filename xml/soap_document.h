// The XML document in which every answer of the switch is read: elements
// are named without their prefixes and namespace declarations are not
// attributes, so readers find elements by plain names and paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class SoapNode;

// An element's text without codes 0 to 32 at either end.
inline std::string_view TrimmedText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

// The document's elements in document order, each with its depth and the
// end of its subtree: a subtree is the run of elements after it up to end.
// Names and texts are the module's text.
struct SoapAttribute {
  std::string name;  // as written, prefix and all
  std::string value;
};
struct SoapElement {
  std::string name;  // without its prefix
  std::string text;  // the TextValue
  int depth = 0;     // 0 for the root
  size_t parent = 0;
  size_t end = 0;  // one past the last element of the subtree
  std::vector<SoapAttribute> attributes;
};

class TSoapNativeXMl {
 public:
  // Replaces the document by what it reads of text; never fails. A text
  // that is not well-formed keeps the elements read before the fault.
  void LoadFromText(const std::string& text);
  // First element at top level; a null node when there is none.
  SoapNode RootElement() const;
  // True when the last text loaded was a well-formed document.
  bool WellFormed() const { return problem_.empty(); }
  // Why it was not, with the place; empty when it was.
  const std::string& Problem() const { return problem_; }

  const std::vector<SoapElement>& Elements() const { return elements_; }

 private:
  std::vector<SoapElement> elements_;
  std::string problem_ = "no text loaded";
};

// A handle to an element or an attribute of a document; null when absent.
// Valid while its document lives and is not reloaded.
class SoapNode {
 public:
  SoapNode() = default;
  explicit operator bool() const { return doc_ != nullptr; }
  bool IsAttribute() const { return attribute_ != kNone; }

  std::string Name() const;
  std::string PathFromRoot() const;
  // Depth first in document order (attributes first), each node before its
  // sub-nodes, the start node never a candidate. A text beginning with "/"
  // is compared with PathFromRoot, any other with Name, both without regard
  // to case.
  SoapNode FindDescendant(const std::string& text) const;
  std::string TextValue() const;
  std::string AttributeText(std::string_view name) const;
  int ChildElementCount() const;
  SoapNode ChildElementAt(int index) const;
  // A loop over the child elements: for (c = First...; c; c = c.Next...).
  SoapNode FirstChildElement() const;
  SoapNode NextSiblingElement() const;
  // First child element of that name, compared without regard to case; with
  // count, how many child elements have the name.
  SoapNode ChildElement(std::string_view name, int* count = nullptr) const;

 private:
  friend class TSoapNativeXMl;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  SoapNode(const std::vector<SoapElement>* doc, size_t element,
           size_t attribute = kNone)
      : doc_(doc), element_(element), attribute_(attribute) {}
  const SoapElement& Element() const { return (*doc_)[element_]; }
  SoapNode Child(size_t index) const { return SoapNode(doc_, index); }

  const std::vector<SoapElement>* doc_ = nullptr;
  size_t element_ = 0;
  size_t attribute_ = kNone;
};
