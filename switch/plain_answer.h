// The usual answer of the switch read straight from its text, in one pass
// and without a document tree: an Envelope with one Body, one response
// element in it, its fields as plain texts and its additional-data lists as
// elements of text with a name attribute.
//
// Only answers whose every byte is ASCII and that hold no entity, comment,
// CDATA section, doctype or processing instruction (the XML declaration
// aside), nothing that may name a fault and no attribute on the Envelope or
// response element but namespace declarations are read here, and only
// whole, well-formed ones. For those the results are the document reader's
// to the byte; everything else is left to it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace plain_answer {

constexpr std::size_t kMaxFields = 32;

// Names of XML elements, all of them.
struct Wanted {
  std::string_view responseElement;
  const std::string_view* fields;  // the response element's children
  std::size_t fieldCount;          // at most kMaxFields
  // Fields that hold additional-data entries (at most two), -1 for none.
  int lists[2];
};

struct Found {
  // Each field's text, trimmed as the document reader trims it; empty when
  // the field is absent. Views of the answer's text.
  std::array<std::string_view, kMaxFields> texts;
};

// Where the lists' entries go as they are read, in document order: the name
// attribute as written and the text, trimmed; list is 0 or 1.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // About how many entries the list is going to get, after its first one.
  virtual void Expect(int list, std::size_t about) = 0;
  virtual void Take(int list, std::string_view name, std::string_view text) = 0;
};

// True when the answer has the usual shape and *found and entries hold
// what it says; false leaves the answer to the document reader, and may come
// after entries went to the sink.
bool Read(const std::string& answer, const Wanted& wanted, Found* found,
          EntrySink* entries);

}  // namespace plain_answer
