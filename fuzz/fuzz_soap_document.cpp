// Any text through the document reader, then every read over the tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xml/soap_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSoapNativeXMl doc;
  doc.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  // Every element, with a stack of its own: the input may nest deeply.
  std::vector<std::pair<SoapNode, int>> stack;
  if (SoapNode root = doc.RootElement()) stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next == 0) {
      (void)n.Name();
      (void)n.TextValue();
      (void)n.AttributeText("isOnline");
      SoapNode self = n.FindDescendant(n.PathFromRoot());
      for (const char* what : {"Body", "fault", "xsi:nil", "/Envelope/Body"})
        if (SoapNode found = n.FindDescendant(what))
          (void)(found.PathFromRoot() + found.TextValue() + self.Name());
      (void)n.ChildElementAt(n.ChildElementCount());
    }
    if (SoapNode child = n.ChildElementAt(next++))
      stack.emplace_back(child, 0);
    else
      stack.pop_back();
  }
  return 0;
}
