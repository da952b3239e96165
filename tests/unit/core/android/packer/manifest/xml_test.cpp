/*
 * Parses XML text, writes it out again and compares the result byte for byte, so a single changed
 * space, quote or escape fails a test. Malformed or too deeply nested input has to be refused with
 * a message that names the line. The helper tests search or edit a document through free functions
 * that work on its nodes, and the file tests send the same round trip through Load and Save in a
 * temporary folder. Parse and Load both return a result that has to be checked with ok() before
 * the document in it is used.
 */
#include "core/android/packer/manifest/xml.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace mivra::core::android::packer::manifest::xml {
namespace {

// Parse and Write in one step. A failed parse is recorded without ending the test, and the empty
// string returned then makes the caller's comparison fail as well.
std::string Rewrite(std::string_view text) {
  auto doc = Document::Parse(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().Message());
  return doc.ok() ? doc->Write() : "";
}

TEST(XmlDocument, ReindentsKeepingDeclarationCommentsAndAttributeOrder) {
  // The input mixes CRLF line ends, tabs, a single-quoted declaration value, attributes spread
  // over two lines and spaces before a closing bracket, so that the writer has to settle each of
  // them.
  const std::string input =
      "<?xml version='1.0' encoding=\"utf-8\"?>\r\n"
      "<!-- top comment -->\r\n"
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\"\r\n"
      "    xmlns:tools=\"http://schemas.android.com/tools\" package=\"com.example\">\r\n"
      "\t<uses-permission android:name=\"android.permission.INTERNET\" />\r\n"
      "\t<application android:label=\"@string/app_name\" tools:replace=\"android:label\"   >\r\n"
      "\t\t<!-- main -->\r\n"
      "\t\t<activity android:name=\".Main\"><intent-filter>\r\n"
      "\t\t\t<action android:name=\"android.intent.action.MAIN\"></action>\r\n"
      "\t\t</intent-filter></activity>\r\n"
      "\t\t<meta-data android:name=\"k\" android:value=\"a &amp; b &lt; c &quot;d&quot; "
      "&apos;e&apos; "
      "&#x41;&#66;\"/>\r\n"
      "\t\t<tag><![CDATA[x < y & z]]></tag>\r\n"
      "\t\t<empty>   </empty>\r\n"
      "\t</application>\r\n"
      "</manifest>\r\n";
  // Each level is indented by two spaces and line ends become LF. References are decoded and only
  // the needed ones written again: &apos; comes out as a plain quote and &#x41;&#66; as AB, while
  // &quot; stays escaped. CDATA turns into ordinary escaped text, and an element that holds only
  // blanks collapses to <empty/>.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- top comment -->\n"
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" "
      "xmlns:tools=\"http://schemas.android.com/tools\" package=\"com.example\">\n"
      "  <uses-permission android:name=\"android.permission.INTERNET\"/>\n"
      "  <application android:label=\"@string/app_name\" tools:replace=\"android:label\">\n"
      "    <!-- main -->\n"
      "    <activity android:name=\".Main\">\n"
      "      <intent-filter>\n"
      "        <action android:name=\"android.intent.action.MAIN\"/>\n"
      "      </intent-filter>\n"
      "    </activity>\n"
      "    <meta-data android:name=\"k\" android:value=\"a &amp; b &lt; c &quot;d&quot; 'e' "
      "AB\"/>\n"
      "    <tag>x &lt; y &amp; z</tag>\n"
      "    <empty/>\n"
      "  </application>\n"
      "</manifest>\n";
  EXPECT_EQ(Rewrite(input), expected);
  // Writing is stable: the written form comes back unchanged.
  EXPECT_EQ(Rewrite(expected), expected);
}

// Indentation is added only where it cannot change text. Once an element holds text that is not
// blank, everything inside it keeps its original spacing, as in <p> and <domain>. The blanks in
// <q> are its only text, so they are dropped and <x/> gets a line of its own.
TEST(XmlDocument, MixedContentIsWrittenAsItIs) {
  const std::string input =
      "<r>\n"
      "    <p>Hello <b>big</b> world<!--c--></p>\n"
      "    <domain includeSubdomains=\"true\"><!-- nvs -->\n"
      "        nvs.example\n"
      "    </domain>\n"
      "    <q>  <x/>  </q>\n"
      "</r>";
  const std::string expected =
      "<r>\n"
      "  <p>Hello <b>big</b> world<!--c--></p>\n"
      "  <domain includeSubdomains=\"true\"><!-- nvs -->\n"
      "        nvs.example\n"
      "    </domain>\n"
      "  <q>\n"
      "    <x/>\n"
      "  </q>\n"
      "</r>\n";
  EXPECT_EQ(Rewrite(input), expected);
}

TEST(XmlDocument, EscapesWhatWouldNotReadBack) {
  Document doc;
  // A document built from nothing gets its root by appending to Top(), the level above the root
  // element.
  Node root = AppendElement(doc.Top(), "r");
  const std::string value = "a\"b<c>&d\ne\tf\rg'h";
  const std::string text = "1 < 2 & 3 > 0 ]]> \"q\"\r\n";
  // An XML parser turns a raw line feed or tab in an attribute value into a space, so these are
  // written as &#10; and &#9;. In text a line feed survives and stays raw, but a carriage return
  // would be lost to line end handling, so it becomes &#13; in both places. The apostrophe needs
  // no escape because values are written in double quotes.
  SetAttribute(root, "v", value);
  AppendText(root, text);
  const std::string written = doc.Write();
  EXPECT_EQ(written,
            "<r v=\"a&quot;b&lt;c&gt;&amp;d&#10;e&#9;f&#13;g'h\">1 &lt; 2 &amp; 3 &gt; 0 ]]&gt; "
            "\"q\"&#13;\n</r>\n");
  // Reading the output back proves that the escapes restore the exact value and text, not just
  // that they look right.
  auto again = Document::Parse(written);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->Root().Attribute("v"), value);
  EXPECT_EQ(Text(again->Root()), text);
}

TEST(XmlDocument, KeepsByteOrderMarkDoctypeAndProcessingInstructions) {
  const std::string input =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<?style x?>\n<r><?pi data?></r>\n";
  // The byte order mark stays in front of the declaration, and the instruction inside <r> is
  // indented like an element because <r> holds no text.
  EXPECT_EQ(
      Rewrite(input),
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<?style x?>\n<r>\n  <?pi data?>\n</r>\n");
}

TEST(XmlDocument, TakesTheBytesAsTheyAre) {
  // A declared encoding is not converted: Latin-1 bytes come back unchanged.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xE9\">na\xEFve</r>\n";
  // Neither \xE9 before a quote nor \xEF before a letter is valid UTF-8, so a parser that checked
  // or converted the encoding would fail here.
  EXPECT_EQ(Rewrite(latin1), latin1);
}

TEST(XmlDocument, RefusesMalformedDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"<a>", "XML syntax error on line 1: start-end tags mismatch"},
      {"<a>\n<b></a>", "XML syntax error on line 2: start-end tags mismatch"},
      {"<a>\n\n<b x=1/></a>", "XML syntax error on line 3: error parsing element attribute"},
      {"<a>&foo;</a>", "XML syntax error on line 1: undefined entity &foo;"},
      {"<a>\n  <b c=\"&bar;\"/></a>", "XML syntax error on line 2: undefined entity &bar;"},
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
       "XML syntax error on line 1: undefined entity &x;"},
      {"<a>AT&T</a>", "XML syntax error on line 1: invalid character entity & (no semicolon)"},
      {"<a>&#0;</a>", "XML syntax error on line 1: invalid character entity &#0;"},
      {"<a>&#xD800;</a>", "XML syntax error on line 1: invalid character entity &#xD800;"},
      {"<a b=\"1\" b=\"2\"/>", "XML syntax error on line 1: attribute b redefined"},
      {"<a b=\"<\"/>", "XML syntax error on line 1: unescaped < inside attribute b"},
      {"<a>x]]>y</a>", "XML syntax error on line 1: unexpected ]]> in text"},
      {"<a/>\n<b/>", "XML syntax error on line 2: more than one root element"},
      {"<a/>junk", "XML syntax error on line 1: text after the root element"},
      {"junk<a/>", "XML syntax error on line 1: text before the root element"},
      {" <?xml version=\"1.0\"?><a/>",
       "XML syntax error on line 1: XML declaration allowed only at the start of the document"},
      {"<a/><!DOCTYPE a>", "XML syntax error on line 1: unexpected DOCTYPE"},
      {"<a>\x01</a>", "XML syntax error on line 1: illegal character code U+0001"},
      {"<a><!-- a -- b --></a>", "XML syntax error on line 1: \"--\" inside a comment"},
      {"", "XML syntax error on line 1: no root element"},
      {"<!-- only a comment -->", "XML syntax error on line 1: no root element"},
  };
  // Builds a0 to a19 and then repeats a7, so the duplicate has to be found in a long attribute
  // list and not only between two neighbours.
  std::string many = "<a";
  for (int i = 0; i < 20; ++i) many += fmt::format(" a{}=\"{}\"", i, i);
  cases.push_back({many + " a7=\"x\"/>", "XML syntax error on line 1: attribute a7 redefined"});
  for (const auto& c : cases) {
    auto doc = Document::Parse(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    // Only the start of the message is compared, which leaves room for further detail after the
    // expected text.
    EXPECT_EQ(doc.error().Message().substr(0, c.error.size()), c.error) << c.text;
  }
}

// The text "x" makes the root mixed content, which gets no indentation, so this document is
// accepted although it is far deeper than the limit for re-indented elements. Parsing and writing
// must both get through 200000 levels without running out of stack.
TEST(XmlDocument, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  std::string text = "<r>x";
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  text += "</r>";
  auto doc = Document::Parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  // Mixed content stays on one line, so the written text is the input.
  std::string expected = "<r>x";
  // The innermost pair is empty and is written as <a/>, which leaves kDepth - 1 opening and
  // closing tags around it.
  for (int i = 0; i < kDepth - 1; ++i) expected += "<a>";
  expected += "<a/>";
  for (int i = 0; i < kDepth - 1; ++i) expected += "</a>";
  expected += "</r>\n";
  EXPECT_EQ(doc->Write(), expected);
}

TEST(XmlHelpers, FindElementSearchesLevelByLevel) {
  auto doc = Document::Parse(
      "<manifest><a><b><application id=\"deep\"/></b></a><application id=\"shallow\"/>"
      "<c><application id=\"second\"/></c></manifest>");
  ASSERT_TRUE(doc.ok());
  // The element with id "deep" comes first in the text but lies two levels further down, so a
  // depth-first search would return the wrong one here.
  EXPECT_EQ(FindElement(doc->Top(), "application").Attribute("id"), "shallow");
  std::vector<std::string> ids;
  for (Node n : FindElements(doc->Top(), "application"))
    ids.emplace_back(n.Attribute("id").value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"shallow", "second", "deep"}));
  // A search without a match gives a node that tests as false.
  EXPECT_FALSE(FindElement(doc->Top(), "missing"));
}

TEST(XmlHelpers, TextSkipsCommentsAndStopsAtMarkup) {
  auto doc = Document::Parse(
      "<r><d>a<!-- c -->b<x/>c</d><e/><f><!-- only --></f><g><![CDATA[<x>]]>&amp;</g></r>");
  ASSERT_TRUE(doc.ok());
  // The comment does not split the text, so "a" and "b" are joined, but <x/> ends it and "c" is
  // left out.
  EXPECT_EQ(Text(doc->Root().Child("d")), "ab");
  EXPECT_EQ(Text(doc->Root().Child("e")), "");
  EXPECT_EQ(Text(doc->Root().Child("f")), "");
  EXPECT_EQ(Text(doc->Root().Child("g")), "<x>&");
}

TEST(XmlHelpers, SetAttributeKeepsPlaceOrAppends) {
  auto doc = Document::Parse("<r b=\"1\" a=\"2\"/>");
  ASSERT_TRUE(doc.ok());
  // An existing attribute gets its new value where it stands, so b stays in front of a; an unknown
  // name such as c goes to the end.
  SetAttribute(doc->Root(), "b", "3");
  SetAttribute(doc->Root(), "c", "4");
  EXPECT_EQ(doc->Write(), "<r b=\"3\" a=\"2\" c=\"4\"/>\n");
  EXPECT_EQ(LocalName(doc->Root()), "r");
  auto prefixed = Document::Parse("<x:r xmlns:x=\"u\"/>");
  ASSERT_TRUE(prefixed.ok());
  EXPECT_EQ(LocalName(prefixed->Root()), "r");
}

class XmlFileTest : public test::TempDirTest {};

TEST_F(XmlFileTest, SaveReplacesTheFileAndKeepsItsMode) {
  Write("m.xml", "<r>\n    <a/>\n</r>");
  // Under the common umask 022 a new file would get 0644, and mkstemp would give 0600, so finding
  // 0640 after Save shows that the mode was carried over from the old file.
  ASSERT_EQ(chmod(Path("m.xml").c_str(), 0640), 0);
  auto doc = Document::Load(Path("m.xml"));
  ASSERT_TRUE(doc.ok());
  AppendElement(doc->Root(), "b");
  ASSERT_TRUE(doc->Save(Path("m.xml")).ok());
  EXPECT_EQ(Read("m.xml"), "<r>\n  <a/>\n  <b/>\n</r>\n");
  EXPECT_EQ(test::FileMode(Path("m.xml")), 0640);
  // Nothing else is left in the folder (no temporary file).
  int entries = 0;
  // The count relies on the folder being empty at the start, with m.xml as the one file written to
  // it.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(XmlFileTest, LoadGivesTheFileSystemError) {
  auto doc = Document::Load(Path("missing.xml"));
  ASSERT_FALSE(doc.ok());
  // Callers can tell a missing file from a parse error by its kind, without looking at the
  // message.
  EXPECT_TRUE(doc.error().IsNotFound());
  EXPECT_EQ(doc.error().Message(), "open " + Path("missing.xml") + ": no such file or directory");
}

TEST(XmlDocument, RefusesAbsurdlyDeepDocumentsBeforeReindenting) {
  const auto nested = [](size_t depth) {
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (size_t i = 0; i < depth; ++i) text += "<e>";
    for (size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  // At the limit the document is re-indented as usual.
  auto deepest = Document::Parse(nested(kMaxDepth));
  ASSERT_TRUE(deepest.ok()) << deepest.error().Message();
  const std::string written = deepest->Write();
  // The root has no indentation, so the innermost of 256 elements stands behind 255 * 2 = 510
  // spaces.
  EXPECT_NE(written.find(std::string((kMaxDepth - 1) * 2, ' ') + "<e/>\n"), std::string::npos);

  // One level more, or sixty thousand (whose re-indented text alone would
  // take gigabytes), is refused with one line.
  for (const size_t depth : {kMaxDepth + 1, size_t{60000}}) {
    auto doc = Document::Parse(nested(depth));
    ASSERT_FALSE(doc.ok()) << depth;
    EXPECT_EQ(doc.error().Message(),
              "XML syntax error on line 2: elements nested more than 256 levels deep")
        << depth;
  }
}

}  // namespace
}  // namespace mivra::core::android::packer::manifest::xml
