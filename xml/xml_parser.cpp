/*
 * Feeds a text to expat and turns a failure into a message with line and column. The constructor
 * installs the encoding and document type handlers, and Parse then drives them. A handler stops
 * the parse through Refuse, whose reason Parse reports in place of expat's own error. Nothing
 * resets the parser or the refusal, so an object serves one text.
 */
#include "xml/xml_parser.h"

#include <climits>

#include "util/text.h"

namespace {

// windows-1252 is Latin-1 but for 0x80 to 0x9F; the five codes it leaves
// undefined read as the control characters of the same number, as Windows
// reads them.
constexpr int kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (!IsWindows1252(name)) return XML_STATUS_ERROR;
  // Each byte stands for one character, so no convert function is needed: 0x80 gives 0x20AC, while
  // 0xE9 stays 0xE9.
  for (int i = 0; i < 256; ++i)
    info->map[i] = i >= 0x80 && i < 0xA0 ? kWindows1252High[i - 0x80] : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void XMLCALL RefuseDoctype(void* userData, const XML_Char*, const XML_Char*,
                           const XML_Char*, int) {
  XmlParser::Of(userData).Refuse("a document type declaration");
}

}  // namespace

bool IsWindows1252(std::string_view encodingName) {
  return text::EqualsIgnoringAsciiCase(encodingName, "windows-1252");
}

XmlParser::XmlParser() : parser_(XML_ParserCreate(nullptr)) {
  if (!parser_) return;
  // The handlers cast their user data back to XmlParser, so this slot must keep holding this
  // object.
  XML_SetUserData(parser_, this);
  XML_SetUnknownEncodingHandler(parser_, UnknownEncoding, nullptr);
  XML_SetStartDoctypeDeclHandler(parser_, RefuseDoctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlParser::~XmlParser() {
  if (parser_) XML_ParserFree(parser_);
}

void XmlParser::Refuse(const char* reason) {
  // The first reason wins, as expat may still call some handlers after the stop. Only the pointer
  // is kept, so the text must live until Parse has built its message.
  if (!refusal_) refusal_ = reason;
  XML_StopParser(parser_, XML_FALSE);
}

bool XmlParser::Parse(std::string_view text) {
  if (!parser_) {
    problem_ = "out of memory";
    return false;
  }
  // Whole at once, in pieces only past what one call takes.
  constexpr size_t kPiece = INT_MAX / 2;
  XML_Status status = XML_STATUS_OK;
  // The body runs once even for an empty text, so expat gets its final call and reports the
  // missing root element.
  do {
    const size_t n = text.size() < kPiece ? text.size() : kPiece;
    status = XML_Parse(parser_, text.data(), static_cast<int>(n),
                       n == text.size() ? XML_TRUE : XML_FALSE);
    text.remove_prefix(n);
  } while (status == XML_STATUS_OK && !text.empty());
  if (status == XML_STATUS_OK) return true;
  const XML_Index at = XML_GetCurrentByteIndex(parser_);
  failedAt_ = at < 0 ? 0 : static_cast<size_t>(at);
  problem_ = refusal_ ? std::string(refusal_) + " is not allowed"
                      : XML_ErrorString(XML_GetErrorCode(parser_));
  problem_ += " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
              ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_));
  return false;
}
