// The XML document in which every answer of the switch is read: element
// prefixes stripped and namespace declarations dropped on load, so readers
// find elements by plain names and paths.
#pragma once

#include <memory>
#include <string>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

class SoapNode;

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

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  bool wellFormed_ = false;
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
  std::string AttributeText(const std::string& name) const;
  int ChildElementCount() const;
  SoapNode ChildElementAt(int index) const;

 private:
  friend class TSoapNativeXMl;
  // pugi's internal structs, kept opaque here.
  SoapNode(void* node, void* attribute) : node_(node), attribute_(attribute) {}
  pugi::xml_node_struct* Element() const;
  void* node_ = nullptr;       // the element (the owner, for an attribute)
  void* attribute_ = nullptr;  // set for an attribute
};
