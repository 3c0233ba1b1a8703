// The XML document of the switch's answers: names read without prefixes,
// searches by plain names and paths, texts, attributes and child elements.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "xml/soap_document.h"

namespace {

// The element tree as "name(child,child)"; small trees only.
std::string Shape(const SoapNode& e) {
  std::string s = e.Name();
  if (e.ChildElementCount() > 0) {
    s += "(";
    for (int i = 0; i < e.ChildElementCount(); ++i)
      s += (i ? "," : "") + Shape(e.ChildElementAt(i));
    s += ")";
  }
  return s;
}

std::string Shape(const TSoapNativeXMl& doc) {
  SoapNode root = doc.RootElement();
  return root ? Shape(root) : "<none>";
}

// Windows hands out the ANSI code page (cp1252 under the test prefix), POSIX
// the reader's UTF-8 unchanged.
bool AnsiTexts() { return platform::PathDelimiter() == '\\'; }

const char kReadMedia[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <soapenv:Body>\n"
    "    <ns2:readMediaResponse xmlns:ns2=\"urn:kestra:v2\">\n"
    "      <ns2:track1>\n   %B4000^CARD^2912  \r\n</ns2:track1>\n"
    "      <ns2:track2>4000=2912</ns2:track2>\n"
    "    </ns2:readMediaResponse>\n"
    "  </soapenv:Body>\n"
    "</soapenv:Envelope>\n";

}  // namespace

TEST(SoapDocumentLoad, TreeOfLocalNames) {
  const struct {
    std::string text;
    const char* shape;
  } cases[] = {
      {kReadMedia, "Envelope(Body(readMediaResponse(track1,track2)))"},
      // Other prefixes, and a default namespace without prefixes.
      {"<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<S:Body><x:readMediaResponse xmlns:x=\"urn:kestra:v2\"><x:track1/>"
       "<x:track2/></x:readMediaResponse></S:Body></S:Envelope>",
       "Envelope(Body(readMediaResponse(track1,track2)))"},
      {"<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
       "<readMediaResponse xmlns=\"urn:kestra:v2\"><track1/><track2/>"
       "</readMediaResponse></Body></Envelope>",
       "Envelope(Body(readMediaResponse(track1,track2)))"},
      // Everything after the first colon stays.
      {"<a:b:c><d:e/></a:b:c>", "b:c(e)"},
      {"<error><message>Could not load HTTP Client</message></error>",
       "error(message)"},
      // Declaration, comments and white space at top level are not the root.
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n  <root><x/></root>", "root(x)"},
      // Character data, comments and CDATA are not child elements.
      {"<a>t<!--c--><b/>u<![CDATA[v]]><c/></a>", "a(b,c)"},
      // Not well-formed: the tree read so far stays.
      {"<a><b>text", "a(b)"},
      {"<a><b><c/></a>", "a(b(c))"},
      {"<a><b/><c", "a(b)"},
      {"<ns:a xmlns:ns=\"u\"><ns:b/>&bogus;<ns:c", "a(b)"},
      // A document type declaration is refused before anything is read.
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><b/></a>", "<none>"},
      // No element at all.
      {"", "<none>"},
      {"   \r\n\t", "<none>"},
      {"Could not load HTTP Client", "<none>"},
      {"{\"status\":\"APPROVED\",\"amount\":1250}", "<none>"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", "<none>"},
      {"<<<>>>", "<none>"},
  };
  for (const auto& c : cases) {
    TSoapNativeXMl doc;
    doc.LoadFromText(c.text);
    EXPECT_EQ(Shape(doc), c.shape) << c.text;
  }
}

TEST(SoapDocumentLoad, NamespaceDeclarationsGoOtherAttributesStay) {
  TSoapNativeXMl doc;
  doc.LoadFromText(
      "<soapenv:Envelope xmlns:soapenv=\"urn:env\" xmlns=\"urn:default\" "
      "xmlnsExtra=\"1\" XMLNS:x=\"2\" Xmlns=\"3\" xsi:type=\"t\" "
      "xmlns:xsi=\"urn:xsi\" id=\"7\"><soapenv:Body xmlns:b=\"urn:b\"/>"
      "</soapenv:Envelope>");
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root);
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"xmlns:soapenv", ""},
      {"xmlnsExtra", ""},
      {"xmlns:xsi", ""},
      {"XMLNS:x", "2"},
      {"Xmlns", "3"},
      {"xmlns", "3"},  // deletion minds case, lookup does not
      {"xsi:type", "t"},
      {"type", ""},
      {"id", "7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(root.AttributeText(c.name), c.value) << c.name;
  // What is left, in order: the first attribute is XMLNS:x.
  EXPECT_EQ(root.FindDescendant("/Envelope/XMLNS:x").Name(), "XMLNS:x");
  SoapNode body = root.ChildElementAt(0);
  ASSERT_TRUE(body);
  EXPECT_EQ(body.Name(), "Body");
  EXPECT_FALSE(body.FindDescendant("xmlns:b"));
}

TEST(SoapDocumentLoad, LoadingAgainReplacesTheDocument) {
  TSoapNativeXMl doc;
  doc.LoadFromText("<first><a>1</a></first>");
  ASSERT_EQ(Shape(doc), "first(a)");
  doc.LoadFromText("<ns:second xmlns:ns=\"u\"><ns:b>2</ns:b></ns:second>");
  EXPECT_EQ(Shape(doc), "second(b)");
  EXPECT_FALSE(doc.RootElement().FindDescendant("a"));
  EXPECT_EQ(doc.RootElement().FindDescendant("b").TextValue(), "2");
  doc.LoadFromText("no XML here");
  EXPECT_FALSE(doc.RootElement());
  doc.LoadFromText("<third/>");
  EXPECT_EQ(Shape(doc), "third");
}

TEST(SoapDocumentText, TextValueOfElements) {
  const struct {
    std::string xml;  // the element under test is the root
    std::string text;
  } cases[] = {
      {"<a>  A&amp;B  </a>", "A&B"},
      {"<a>\r\n\t 4000=2912 \r\n</a>", "4000=2912"},
      {"<a>\t\n x \x7f</a>", "x \x7f"},  // codes up to 32 only
      {"<a>&#65;&#x42;&lt;&gt;&quot;&apos;</a>", "AB<>\"'"},
      {"<a>&#32;x&#9;</a>", "x"},
      {"<a>ab<x/>cd</a>", "ab"},
      {"<a>ab<!--c-->cd</a>", "ab"},
      {"<a>  <b/>text</a>", "text"},  // white space alone is no text
      {"<a>\n  <b>inner</b>\n</a>", ""},
      {"<a></a>", ""},
      {"<a/>", ""},
      {"<a>   </a>", ""},
      // CDATA before any character data, literally; after it, ignored.
      {"<a><![CDATA[ x&amp;<y> ]]>tail</a>", " x&amp;<y> "},
      {"<a>  <![CDATA[c]]>  </a>", "c"},
      {"<a>t<![CDATA[c]]></a>", "t"},
      {"<a>a &amp;unknown; b</a>", "a &unknown; b"},
      // Line ends read as one line feed, as XML has them.
      {"<a>x\r\ny\rz</a>", "x\ny\nz"},
  };
  for (const auto& c : cases) {
    TSoapNativeXMl doc;
    doc.LoadFromText(c.xml);
    ASSERT_TRUE(doc.RootElement()) << c.xml;
    EXPECT_EQ(doc.RootElement().TextValue(), c.text) << c.xml;
  }
}

TEST(SoapDocumentText, AttributesAsNodes) {
  TSoapNativeXMl doc;
  doc.LoadFromText(
      "<Envelope xmlns:xsi=\"urn:xsi\"><Body><r><v xsi:nil=\"true\"/>"
      "<pedDevices isOnline=\" yes &amp; no \" ID=\"1\" id=\"2\"/></r></Body>"
      "</Envelope>");
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root);

  SoapNode nil = root.FindDescendant("xsi:nil");
  ASSERT_TRUE(nil);
  EXPECT_TRUE(nil.IsAttribute());
  EXPECT_EQ(nil.Name(), "xsi:nil");
  EXPECT_EQ(nil.TextValue(), "true");
  EXPECT_EQ(nil.PathFromRoot(), "/Envelope/Body/r/v/xsi:nil");
  EXPECT_FALSE(root.FindDescendant("nil"));
  EXPECT_TRUE(root.FindDescendant("/envelope/body/R/V/XSI:NIL"));
  // An attribute has no sub-nodes, attributes or child elements.
  EXPECT_FALSE(nil.FindDescendant("xsi:nil"));
  EXPECT_EQ(nil.AttributeText("xsi:nil"), "");
  EXPECT_EQ(nil.ChildElementCount(), 0);
  EXPECT_FALSE(nil.ChildElementAt(0));

  SoapNode ped = root.FindDescendant("pedDevices");
  ASSERT_TRUE(ped);
  // Attribute values keep their blanks; entities are resolved.
  EXPECT_EQ(ped.AttributeText("ISONLINE"), " yes & no ");
  EXPECT_EQ(root.FindDescendant("isOnline").TextValue(), " yes & no ");
  EXPECT_EQ(ped.AttributeText("id"), "1");  // the first of that name
  EXPECT_EQ(ped.AttributeText("missing"), "");
  EXPECT_EQ(ped.TextValue(), "");
}

TEST(SoapDocumentSearch, FindDescendant) {
  const char kTree[] =
      "<soapenv:Envelope xmlns:soapenv=\"urn:env\">"
      "<soapenv:Body>"
      "<A code=\"attr\">"
      "<B><C>1</C><code>element</code></B>"
      "<C>2</C>"
      "</A>"
      "<x><z>no y</z></x>"
      "<x><y>second x</y></x>"
      "<soapenv:Fault><faultstring>boom</faultstring></soapenv:Fault>"
      "<ns2:track2 xmlns:ns2=\"u\"> 4000=2912 </ns2:track2>"
      "</soapenv:Body>"
      "</soapenv:Envelope>";
  const struct {
    const char* start;  // path of the start node, from the root; "" = root
    const char* query;
    const char* path;  // PathFromRoot of the result; "" = none
    const char* text;
  } cases[] = {
      {"", "/Envelope/Body", "/Envelope/Body", ""},
      {"", "/envelope/BODY", "/Envelope/Body", ""},
      {"", "/Envelope/Body/", "", ""},
      {"", "/Envelope", "", ""},  // the start node is never a candidate
      {"", "Envelope", "", ""},
      {"", "/Body", "", ""},
      {"", "Body", "/Envelope/Body", ""},
      // First in document order, before a shallower one that comes later.
      {"/Envelope/Body/A", "C", "/Envelope/Body/A/B/C", "1"},
      {"/Envelope/Body/A", "/Envelope/Body/A/C", "/Envelope/Body/A/C", "2"},
      // An element's attributes come before its content.
      {"/Envelope/Body/A", "code", "/Envelope/Body/A/code", "attr"},
      {"", "/Envelope/Body/A/B/code", "/Envelope/Body/A/B/code", "element"},
      {"", "/Envelope/Body/A/code", "/Envelope/Body/A/code", "attr"},
      // A path through the first of two same-named elements does not stop
      // the search from finding it below the second.
      {"", "/Envelope/Body/x/y", "/Envelope/Body/x/y", "second x"},
      {"", "/Envelope/Body/y", "", ""},
      {"", "fault", "/Envelope/Body/Fault", ""},
      {"/Envelope/Body", "FAULTSTRING", "/Envelope/Body/Fault/faultstring",
       "boom"},
      {"", "track2", "/Envelope/Body/track2", "4000=2912"},
      {"", "ns2:track2", "", ""},
      {"", "missing", "", ""},
      {"", "", "", ""},  // character data has no name to match
      // From below the root: full paths, and only below the start node.
      {"/Envelope/Body/A", "/Envelope/Body/A/B/C", "/Envelope/Body/A/B/C", "1"},
      {"/Envelope/Body/A", "/Envelope/Body/A/code", "/Envelope/Body/A/code",
       "attr"},
      {"/Envelope/Body/A", "/Envelope/Body/x/y", "", ""},
      {"/Envelope/Body/A", "/B/C", "", ""},
      {"/Envelope/Body/A", "B/C", "", ""},
      {"/Envelope/Body/A/B", "/Envelope/Body/A/C", "", ""},
      {"/Envelope/Body/A/B/C", "C", "", ""},
  };
  TSoapNativeXMl doc;
  doc.LoadFromText(kTree);
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " : " + c.query);
    SoapNode start = *c.start ? root.FindDescendant(c.start) : root;
    ASSERT_TRUE(start);
    SoapNode found = start.FindDescendant(c.query);
    EXPECT_EQ(found ? found.PathFromRoot() : "", c.path);
    if (found) {
      EXPECT_EQ(found.TextValue(), c.text);
    }
  }
}

TEST(SoapDocumentSearch, NamesAndPathsOfTheReadMediaAnswer) {
  TSoapNativeXMl doc;
  doc.LoadFromText(kReadMedia);
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Name(), "Envelope");
  EXPECT_EQ(root.PathFromRoot(), "/Envelope");
  SoapNode response = root.FindDescendant("/Envelope/Body/readMediaResponse");
  ASSERT_TRUE(response);
  EXPECT_EQ(response.Name(), "readMediaResponse");
  EXPECT_EQ(response.PathFromRoot(), "/Envelope/Body/readMediaResponse");
  EXPECT_EQ(response.FindDescendant("Track1").TextValue(), "%B4000^CARD^2912");
  EXPECT_EQ(response.FindDescendant("track2").TextValue(), "4000=2912");
  EXPECT_FALSE(response.FindDescendant("track3"));
  // No element kept a namespace declaration.
  EXPECT_EQ(root.AttributeText("xmlns:soapenv"), "");
  EXPECT_EQ(response.AttributeText("xmlns:ns2"), "");
}

TEST(SoapDocumentChildren, CountAndIndex) {
  TSoapNativeXMl doc;
  doc.LoadFromText(
      "<m a=\"1\" b=\"2\">text<!--c--><e0/> <e1>x</e1><![CDATA[d]]><e2/>"
      "<?pi?></m>");
  SoapNode m = doc.RootElement();
  ASSERT_TRUE(m);
  ASSERT_EQ(m.ChildElementCount(), 3);
  const struct {
    int index;
    const char* name;  // "" = none
  } cases[] = {{0, "e0"}, {1, "e1"}, {2, "e2"}, {3, ""}, {-1, ""}, {1000, ""}};
  for (const auto& c : cases) {
    SoapNode child = m.ChildElementAt(c.index);
    EXPECT_EQ(child ? child.Name() : "", c.name) << c.index;
  }
  EXPECT_EQ(m.ChildElementAt(0).ChildElementCount(), 0);
  EXPECT_FALSE(m.ChildElementAt(0).ChildElementAt(0));
}

TEST(SoapDocumentChildren, AbsentNodesReadEmpty) {
  SoapNode none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none.PathFromRoot(), "");
  EXPECT_EQ(none.TextValue(), "");
  EXPECT_EQ(none.AttributeText("a"), "");
  EXPECT_EQ(none.ChildElementCount(), 0);
  EXPECT_FALSE(none.ChildElementAt(0));
  EXPECT_FALSE(none.FindDescendant("a"));
  TSoapNativeXMl empty;
  EXPECT_FALSE(empty.RootElement());
}

TEST(SoapDocumentEncoding, TextsInTheModulesCodePage) {
  const bool ansi = AnsiTexts();
  const std::string eAcute = ansi ? "\xE9" : "\xC3\xA9";
  const struct {
    std::string xml;
    std::string text;
  } cases[] = {
      {"<a>caf\xC3\xA9</a>", "caf" + eAcute},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xC3\xA9</a>",
       "caf" + eAcute},
      {"\xEF\xBB\xBF<a>caf\xC3\xA9</a>", "caf" + eAcute},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
       "caf" + eAcute},
      {"<?xml version='1.0' encoding='US-ASCII'?><a>cafe</a>", "cafe"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xE9</a>",
       "caf" + eAcute},
      // windows-1252 is not Latin-1 from 0x80 to 0x9F: the euro sign, curly
      // quotes.
      {"<?xml version=\"1.0\" encoding=\"Windows-1252\"?><a>5\x80 "
       "\x93x\x94</a>",
       ansi ? "5\x80 \x93x\x94" : "5\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"<a>&#233;</a>", eAcute},
      // Neither the Greek capital omega nor a Chinese character has a place
      // in cp1252 (the omega is no "O" either).
      {"<a>\xCE\xA9</a>", ansi ? "?" : "\xCE\xA9"},
      {"<a>x\xE6\x97\xA5y</a>", ansi ? "x?y" : "x\xE6\x97\xA5y"},
      // UTF-16 little-endian with its byte order mark: <a>é</a>
      {std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), eAcute},
      // and big-endian
      {std::string("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18), eAcute},
  };
  for (const auto& c : cases) {
    TSoapNativeXMl doc;
    doc.LoadFromText(c.xml);
    ASSERT_TRUE(doc.RootElement()) << c.xml;
    EXPECT_EQ(doc.RootElement().TextValue(), c.text) << c.xml;
  }
}

TEST(SoapDocumentEncoding, NamesAndValuesInTheModulesCodePage) {
  const std::string e = AnsiTexts() ? "\xE9" : "\xC3\xA9";
  TSoapNativeXMl doc;
  doc.LoadFromText(
      "<ns:r xmlns:ns=\"u\"><ns:caf\xC3\xA9 n\xC3\xA9=\"v\xC3\xA9\">x"
      "</ns:caf\xC3\xA9></ns:r>");
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root);
  SoapNode cafe = root.FindDescendant("CAF" + e);
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe.Name(), "caf" + e);
  EXPECT_EQ(cafe.PathFromRoot(), "/r/caf" + e);
  EXPECT_EQ(cafe.AttributeText("n" + e), "v" + e);
  EXPECT_EQ(root.FindDescendant("/r/caf" + e + "/n" + e).TextValue(), "v" + e);
}

// Nesting a hundred thousand levels deep: loading, searching and
// freeing walk the tree in loops, so none of them runs out of stack. Under
// wine this runs on the main thread's 2 MB stack, which a walk recursing per
// level would overrun.
TEST(SoapDocumentDepth, DeeplyNestedAnswers) {
  const int kDepth = 100000;
  std::string open, close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<p:n xmlns:p=\"u\" k=\"v\">";
    close += "</p:n>";
  }
  std::string path;
  for (int i = 0; i < kDepth; ++i) path += "/n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"well-formed", open + "<p:leaf>deep</p:leaf>" + close},
      {"never closed", open + "<p:leaf>deep</p:leaf>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSoapNativeXMl doc;
    doc.LoadFromText(c.text);
    SoapNode root = doc.RootElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root.Name(), "n");
    SoapNode leaf = root.FindDescendant("LEAF");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf.TextValue(), "deep");
    EXPECT_EQ(leaf.PathFromRoot(), path + "/leaf");
    EXPECT_EQ(root.FindDescendant(path + "/leaf").TextValue(), "deep");
    EXPECT_EQ(root.FindDescendant(path + "/k").PathFromRoot(), path + "/k");
    EXPECT_FALSE(root.FindDescendant("missing"));
    EXPECT_FALSE(root.FindDescendant(path + "/missing"));
    EXPECT_FALSE(root.FindDescendant("xmlns:p"));
  }
}
