// The one XML parser of the module: expat, set up as every reader of an
// answer uses it (the document reader and the traffic-log masking), so that
// both read the same text the same way.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

// One parse of one text. The caller sets its handlers on Get() and calls
// Parse once. Namespace processing is off (names keep their prefixes); a
// document type declaration stops the parse, so no entity is ever declared
// and nothing outside the text is ever loaded; the encodings are expat's own
// (UTF-8, UTF-16, ISO-8859-1, US-ASCII) and windows-1252, any other stops the
// parse.
class XmlParser {
 public:
  XmlParser();
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // False when the parser could not be made (out of memory).
  explicit operator bool() const { return parser_ != nullptr; }
  XML_Parser Get() const { return parser_; }
  // The handlers' user data: expat's own slot is taken by this class.
  void SetContext(void* context) { context_ = context; }
  static void* ContextOf(void* userData) {
    return static_cast<XmlParser*>(userData)->context_;
  }
  static XmlParser& Of(void* userData) {
    return *static_cast<XmlParser*>(userData);
  }

  // Parses the whole text; true when it is a well-formed document.
  bool Parse(std::string_view text);
  // Stops the parse from a handler with a reason of the caller's.
  void Refuse(const char* reason);
  // Why the parse failed, with the place; empty after a well-formed text.
  const std::string& Problem() const { return problem_; }
  // Bytes of the text read before the failure (all of them when none).
  size_t FailedAt() const { return failedAt_; }

 private:
  XML_Parser parser_ = nullptr;
  void* context_ = nullptr;
  const char* refusal_ = nullptr;
  std::string problem_;
  size_t failedAt_ = 0;
};

// "windows-1252" in any letter case.
bool IsWindows1252(std::string_view encodingName);
