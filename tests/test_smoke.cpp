/*
 * Checks that trimming strips control codes and blanks at both ends.
 */
#include <gtest/gtest.h>

#include "transport/text.h"

TEST(Text, TrimRemovesControlCodesAndBlanks) {
  EXPECT_EQ(text::Trim(" \t\r\n a b \x01"), "a b");
  EXPECT_EQ(text::Trim(" \t"), "");
}
