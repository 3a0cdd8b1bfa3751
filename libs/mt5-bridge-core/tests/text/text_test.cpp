#include "mt5_bridge_core/text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mt5_bridge_core::text {
namespace {

TEST(TrimUnicode, RemovesEveryWhiteSpaceCodePointAtBothEnds) {
  // Every code point with the White_Space property, alone and around a word.
  for (const std::string space :
       {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
        "\u3000"}) {
    EXPECT_EQ(trim_unicode(space + space + "a b" + space), "a b") << space;
    EXPECT_EQ(trim_unicode(space), "") << space;
  }
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode("\u3000\t x y\u00A0\u2029\r"), "x y");
}

TEST(TrimUnicode, KeepsWhatIsNotWhiteSpaceOrNotValidUtf8) {
  // Zero-width space, Mongolian vowel separator, byte-order mark, information separator four.
  for (const std::string kept : {"\u200B", "\u180E", "\uFEFF", "\x1C"}) EXPECT_EQ(trim_unicode(kept + "a" + kept), kept + "a" + kept);
  // An overlong space and a cut-off ideographic space are not white space.
  EXPECT_EQ(trim_unicode("\xC0\xA0x\xE3\x80"), "\xC0\xA0x\xE3\x80");
  // A lone continuation byte before a space: only the space goes.
  EXPECT_EQ(trim_unicode("x\x80 "), "x\x80");
}

}  // namespace
}  // namespace mt5_bridge_core::text
