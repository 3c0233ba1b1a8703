#include <gtest/gtest.h>

#include <string>

#include "util/name_value_list.h"

namespace {

std::string Name(int i) { return "Entry " + std::to_string(i); }

// A long list, so that every lookup goes through the index of names.
NameValueList Numbered(int count) {
  NameValueList list;
  for (int i = 0; i < count; ++i) list.Set(Name(i), "v" + std::to_string(i));
  return list;
}

TEST(NameValueList, LongListFindsEveryNameInAnyCase) {
  const NameValueList list = Numbered(20000);
  ASSERT_EQ(list.Count(), 20000);
  for (int i : {0, 1, 9999, 19999}) {
    EXPECT_EQ(list.IndexOfName(Name(i)), i);
    EXPECT_EQ(list.IndexOfName("ENTRY " + std::to_string(i)), i);
    EXPECT_EQ(list.ValueOf("entry " + std::to_string(i)),
              "v" + std::to_string(i));
  }
  EXPECT_EQ(list.IndexOfName("Entry 20000"), -1);
  EXPECT_EQ(list.IndexOfName("Entry"), -1);
}

// Every letter in either case, in a short list and in one long enough for
// the index; the characters next to the letters in ASCII ("@" "[" "`" "{")
// are no letters and fold to nothing.
TEST(NameValueList, EveryLetterFoundInTheOtherCase) {
  for (int padding : {0, 20}) {
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
      const char lower = static_cast<char>(upper - 'A' + 'a');
      NameValueList list = Numbered(padding);
      list.Set(std::string("up") + upper, "1");
      list.Set(std::string("low") + lower, "2");
      EXPECT_EQ(list.ValueOf(std::string("UP") + lower), "1") << upper;
      EXPECT_EQ(list.ValueOf(std::string("LOW") + upper), "2") << upper;
      list.Set(std::string("LOW") + upper, "3");  // the same line
      EXPECT_EQ(list.Count(), padding + 2) << upper;
      EXPECT_EQ(list.Line(padding + 1), std::string("LOW") + upper + "=3");
    }
    NameValueList list = Numbered(padding);
    for (const char* name : {"k@", "k[", "k`", "k{"}) list.Set(name, name);
    EXPECT_EQ(list.Count(), padding + 4);
    EXPECT_EQ(list.ValueOf("K@"), "k@");
    EXPECT_EQ(list.ValueOf("K`"), "k`");
    EXPECT_EQ(list.ValueOf("K["), "k[");
    EXPECT_EQ(list.ValueOf("K{"), "k{");
  }
}

TEST(NameValueList, SetReplacesInPlaceAndRemovalShiftsTheRest) {
  NameValueList list = Numbered(1000);
  list.Set("ENTRY 10", "new");  // another spelling: same line, new text
  EXPECT_EQ(list.Count(), 1000);
  EXPECT_EQ(list.Line(10), "ENTRY 10=new");
  list.Set("entry 5", "");  // removed: every later line moves up one
  EXPECT_EQ(list.Count(), 999);
  EXPECT_EQ(list.IndexOfName("Entry 5"), -1);
  EXPECT_EQ(list.IndexOfName("Entry 6"), 5);
  EXPECT_EQ(list.IndexOfName("Entry 999"), 998);
  list.Set("Entry 5", "back");  // appended at the end
  EXPECT_EQ(list.IndexOfName("Entry 5"), 999);
  list.Clear();
  EXPECT_EQ(list.IndexOfName("Entry 6"), -1);
}

// Thousands of replacements of the same few names: the text of replaced
// lines is let go of now and then, and every line must survive that.
TEST(NameValueList, ManyReplacementsKeepEveryLine) {
  NameValueList list = Numbered(100);
  for (int k = 0; k < 20000; ++k)
    list.Set(k % 2 ? Name(k % 100) : "ENTRY " + std::to_string(k % 100),
             "w" + std::to_string(k));
  list.Set("Entry 3", "");
  list.Append("raw line");
  ASSERT_EQ(list.Count(), 100);
  for (int i = 0; i < 100; ++i) {
    if (i == 3) continue;
    const int line = i < 3 ? i : i - 1;
    const std::string name = i % 2 ? Name(i) : "ENTRY " + std::to_string(i);
    EXPECT_EQ(list.Line(line), name + "=w" + std::to_string(19900 + i));
    EXPECT_EQ(list.IndexOfName(Name(i)), line);
  }
  EXPECT_EQ(list.Line(99), "raw line");
  EXPECT_EQ(list.IndexOfName("Entry 3"), -1);
}

// Short lists are searched line by line and get their index as they grow:
// a name must be found the same way on either side of that.
TEST(NameValueList, ShortListsGrowingPastTheirIndex) {
  for (int size : {1, 7, 8, 9, 16}) {
    NameValueList list = Numbered(size);
    for (int i = 0; i < size; ++i) list.Set("ENTRY " + std::to_string(i), "x");
    ASSERT_EQ(list.Count(), size) << size;
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(list.Line(i), "ENTRY " + std::to_string(i) + "=x") << size;
      EXPECT_EQ(list.IndexOfName(Name(i)), i) << size;
    }
    list.Append("raw line");
    for (int i = size; i < size + 12; ++i) list.Set(Name(i), "y");
    list.Set("entry 0", "z");
    list.Set(Name(size + 3), "");
    ASSERT_EQ(list.Count(), size + 12) << size;
    EXPECT_EQ(list.Line(0), "entry 0=z") << size;
    EXPECT_EQ(list.Line(size), "raw line") << size;
    EXPECT_EQ(list.IndexOfName(Name(size + 3)), -1) << size;
    EXPECT_EQ(list.IndexOfName("ENTRY " + std::to_string(size + 11)), size + 11)
        << size;
    NameValueList reserved;
    reserved.Reserve(size);
    reserved.Set("a", "1");
    reserved.Set("A", "2");
    EXPECT_EQ(reserved.Count(), 1) << size;
    EXPECT_EQ(reserved.ValueOf("a"), "2") << size;
  }
}

TEST(NameValueList, FirstLineOfANameWinsAndRawLinesCount) {
  NameValueList list;
  list.Append("a=1");
  list.Append("A=2");  // a second line of the same name
  list.Append("no equals sign");
  list.Append("=empty name");
  EXPECT_EQ(list.IndexOfName("a"), 0);
  EXPECT_EQ(list.IndexOfName("no equals sign"), -1);  // a line without "="
  EXPECT_EQ(list.IndexOfName(""), 3);
  list.Set("a", "");  // removes the first; the second is now the one
  EXPECT_EQ(list.IndexOfName("A"), 0);
  EXPECT_EQ(list.ValueOf("a"), "2");
  // A name holding "=" never matches the name part of its own line.
  list.Set("x=y", "z");
  list.Set("x=y", "z");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.ValueOf("x"), "y=z");
}

// Letters beyond ASCII are compared as bytes: one rule for every name.
TEST(NameValueList, NamesBeyondAsciiComparedByTheirBytes) {
  NameValueList list = Numbered(100);
  list.Set("Caf\xC3\xA9", "1");  // not plain ASCII
  list.Set("tab\tname", "2");    // a control character
  EXPECT_EQ(list.IndexOfName("Caf\xC3\xA9"), 100);
  EXPECT_EQ(list.IndexOfName("CAF\xC3\xA9"), 100);
  EXPECT_EQ(list.IndexOfName("Caf\xC3\x89"), -1);  // É
  EXPECT_EQ(list.IndexOfName("TAB\tNAME"), 101);
  EXPECT_EQ(list.IndexOfName("entry 42"), 42);
  list.Set("Caf\xC3\xA9", "");
  list.Set("tab\tname", "");
  EXPECT_EQ(list.IndexOfName("Entry 99"), 99);
  EXPECT_EQ(list.Count(), 100);
}

}  // namespace
