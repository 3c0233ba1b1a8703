#include "xml/soap_document.h"

#include <algorithm>
#include <string_view>

#include "platform/platform.h"
#include "util/text.h"
#include "xml/xml_parser.h"

namespace {

// expat hands out UTF-8; the readers take the module's text.
std::string ModuleText(std::string_view utf8) {
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80)
      return platform::Utf8ToModuleText(std::string(utf8));
  return std::string(utf8);
}

// An element's name without its prefix: everything after the first colon.
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool Same(std::string_view a, std::string_view b) {
  return text::EqualsIgnoringAsciiCase(a, b);
}

// Builds the element list from expat's events. An element's text is its
// first run of character data that is not white space alone (references
// resolved, trimmed), or a CDATA section met before any such run, as it
// stands. A run ends at any markup: a child, a comment, a processing
// instruction, a CDATA section, the end tag.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::vector<SoapElement>& elements)
      : elements_(elements) {}

  void Attach(XmlParser& parser) {
    parser.SetContext(this);
    XML_Parser p = parser.Get();
    XML_SetElementHandler(p, Start, End);
    XML_SetCharacterDataHandler(p, Characters);
    XML_SetCdataSectionHandler(p, StartCdata, EndCdata);
    XML_SetCommentHandler(p, Comment);
    XML_SetProcessingInstructionHandler(p, Instruction);
  }

  // After a failed parse: the open elements end where the reading stopped.
  void CloseAll() {
    EndRun();
    for (const Open& o : open_) elements_[o.index].end = elements_.size();
    open_.clear();
  }

 private:
  struct Open {
    size_t index;
    bool hasText;
  };

  static TreeBuilder& Of(void* userData) {
    return *static_cast<TreeBuilder*>(XmlParser::ContextOf(userData));
  }

  static void XMLCALL Start(void* u, const XML_Char* name,
                            const XML_Char** attributes) {
    TreeBuilder& b = Of(u);
    b.EndRun();
    SoapElement e;
    e.name = ModuleText(LocalName(name));
    e.depth = static_cast<int>(b.open_.size());
    e.parent = b.open_.empty() ? 0 : b.open_.back().index;
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      // Namespace declarations (xmlns, xmlns:p, in that letter case) are
      // not attributes of the answer.
      if (std::string_view(a[0]).substr(0, 5) == "xmlns") continue;
      e.attributes.push_back({ModuleText(a[0]), ModuleText(a[1])});
    }
    b.open_.push_back({b.elements_.size(), false});
    b.elements_.push_back(std::move(e));
  }

  static void XMLCALL End(void* u, const XML_Char*) {
    TreeBuilder& b = Of(u);
    b.EndRun();
    b.elements_[b.open_.back().index].end = b.elements_.size();
    b.open_.pop_back();
  }

  static void XMLCALL Characters(void* u, const XML_Char* s, int len) {
    TreeBuilder& b = Of(u);
    if (!b.inRun_) b.BeginRun();
    if (b.wanted_) b.run_.append(s, static_cast<size_t>(len));
  }

  static void XMLCALL StartCdata(void* u) {
    TreeBuilder& b = Of(u);
    b.EndRun();
    b.BeginRun();
  }

  static void XMLCALL EndCdata(void* u) {
    TreeBuilder& b = Of(u);
    if (b.wanted_) b.TakeText(b.run_);
    b.inRun_ = false;
  }

  static void XMLCALL Comment(void* u, const XML_Char*) { Of(u).EndRun(); }
  static void XMLCALL Instruction(void* u, const XML_Char*, const XML_Char*) {
    Of(u).EndRun();
  }

  void BeginRun() {
    inRun_ = true;
    wanted_ = !open_.empty() && !open_.back().hasText;
    run_.clear();
  }

  void EndRun() {
    if (inRun_ && wanted_) {
      const std::string_view trimmed = TrimmedText(run_);
      if (!trimmed.empty()) TakeText(trimmed);
    }
    inRun_ = false;
  }

  void TakeText(std::string_view text) {
    elements_[open_.back().index].text = ModuleText(text);
    open_.back().hasText = true;
  }

  std::vector<SoapElement>& elements_;
  std::vector<Open> open_;
  std::string run_;
  bool inRun_ = false;
  bool wanted_ = false;  // the run's element has no text yet
};

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

void TSoapNativeXMl::LoadFromText(const std::string& text) {
  elements_.clear();
  problem_.clear();
  try {
    // Room for the elements of a usual answer (one per some 40 bytes) at
    // once rather than by doubling.
    elements_.reserve(text.size() / 40);
    XmlParser parser;
    TreeBuilder builder(elements_);
    builder.Attach(parser);
    if (!parser.Parse(text)) {
      problem_ = parser.Problem();
      builder.CloseAll();
    }
  } catch (...) {
    // Out of memory while reading: no answer to read.
    elements_.clear();
    problem_ = "out of memory";
  }
}

SoapNode TSoapNativeXMl::RootElement() const {
  return elements_.empty() ? SoapNode() : SoapNode(&elements_, 0);
}

std::string SoapNode::Name() const {
  if (!doc_) return {};
  return IsAttribute() ? Element().attributes[attribute_].name : Element().name;
}

std::string SoapNode::PathFromRoot() const {
  if (!doc_) return {};
  std::vector<const std::string*> chain;
  for (size_t i = element_;; i = (*doc_)[i].parent) {
    chain.push_back(&(*doc_)[i].name);
    if ((*doc_)[i].depth == 0) break;
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    path.append("/").append(**it);
  if (IsAttribute())
    path.append("/").append(Element().attributes[attribute_].name);
  return path;
}

SoapNode SoapNode::FindDescendant(const std::string& text) const {
  if (!doc_ || IsAttribute()) return {};  // an attribute has no sub-nodes
  const std::vector<SoapElement>& all = *doc_;
  auto attributeNamed = [&](size_t i, std::string_view name) -> SoapNode {
    const std::vector<SoapAttribute>& a = all[i].attributes;
    for (size_t k = 0; k < a.size(); ++k)
      if (Same(a[k].name, name)) return SoapNode(doc_, i, k);
    return {};
  };
  const size_t end = Element().end;

  if (text.empty() || text[0] != '/') {
    if (SoapNode a = attributeNamed(element_, text)) return a;
    for (size_t j = element_ + 1; j < end; ++j) {
      if (Same(all[j].name, text)) return Child(j);
      if (SoapNode a = attributeNamed(j, text)) return a;
    }
    return {};
  }

  // By path: the start node's own path must lead the text; below it, only
  // elements whose names follow the path are entered, so one walk of the
  // subtree skips every other branch.
  const std::vector<std::string_view> parts = SplitPath(text);
  const size_t depth = static_cast<size_t>(Element().depth);
  if (parts.size() < depth + 2) return {};
  for (size_t i = element_;; i = all[i].parent) {
    if (!Same(all[i].name, parts[static_cast<size_t>(all[i].depth)])) return {};
    if (all[i].depth == 0) break;
  }
  if (parts.size() == depth + 2)
    if (SoapNode a = attributeNamed(element_, parts.back())) return a;
  for (size_t j = element_ + 1; j < end;) {
    const size_t d = static_cast<size_t>(all[j].depth);
    if (!Same(all[j].name, parts[d])) {
      j = all[j].end;  // not on the path: its subtree neither
      continue;
    }
    if (d + 1 == parts.size()) return Child(j);
    if (d + 2 == parts.size())
      if (SoapNode a = attributeNamed(j, parts.back())) return a;
    ++j;
  }
  return {};
}

std::string SoapNode::TextValue() const {
  if (!doc_) return {};
  return IsAttribute() ? Element().attributes[attribute_].value
                       : Element().text;
}

std::string SoapNode::AttributeText(std::string_view name) const {
  if (!doc_ || IsAttribute()) return {};
  for (const SoapAttribute& a : Element().attributes)
    if (Same(a.name, name)) return a.value;
  return {};
}

int SoapNode::ChildElementCount() const {
  int count = 0;
  for (SoapNode c = FirstChildElement(); c; c = c.NextSiblingElement()) ++count;
  return count;
}

SoapNode SoapNode::ChildElementAt(int index) const {
  if (index < 0) return {};
  SoapNode c = FirstChildElement();
  for (; c && index > 0; --index) c = c.NextSiblingElement();
  return c;
}

SoapNode SoapNode::FirstChildElement() const {
  if (!doc_ || IsAttribute()) return {};
  return element_ + 1 < Element().end ? Child(element_ + 1) : SoapNode();
}

SoapNode SoapNode::NextSiblingElement() const {
  if (!doc_ || IsAttribute() || Element().depth == 0) return {};
  const size_t next = Element().end;
  return next < (*doc_)[Element().parent].end ? Child(next) : SoapNode();
}

SoapNode SoapNode::ChildElement(std::string_view name, int* count) const {
  SoapNode first;
  int seen = 0;
  for (SoapNode c = FirstChildElement(); c; c = c.NextSiblingElement()) {
    if (!Same(c.Element().name, name)) continue;
    if (!first) first = c;
    ++seen;
    if (!count) break;
  }
  if (count) *count = seen;
  return first;
}
