// Prints what the module's document reader makes of each file named on the
// command line, for agreement.py to set beside Python's expat: a verdict
// line, then one line per element (depth, name, text, attributes).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "xml/soap_document.h"

namespace {

// Printable ASCII as it stands, every other byte as \xNN.
std::string Escaped(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '|') {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    TSoapNativeXMl doc;
    doc.LoadFromText(text);
    std::cout << "== " << argv[i] << "\n"
              << (doc.WellFormed() ? "well-formed" : "not well-formed") << "\n";
    for (const SoapElement& e : doc.Elements()) {
      std::cout << e.depth << "|" << Escaped(e.name) << "|" << Escaped(e.text);
      for (const SoapAttribute& a : e.attributes)
        std::cout << "|" << Escaped(a.name) << "=" << Escaped(a.value);
      std::cout << "\n";
    }
  }
  return 0;
}
