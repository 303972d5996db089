// Code page 437 both ways: the program's UTF-8 texts reach the screen as the PC's bytes, and
// every byte's glyph reads back as that byte.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace sigzeit::pc {
namespace {

TEST(Cp437FromUtf8, ProgramCharactersBecomeTheirBytes) {
  const struct {
    const char* utf8;
    std::uint8_t byte;
  } cases[] = {
      {"ä", 0x84}, {"ö", 0x94}, {"ü", 0x81}, {"Ä", 0x8E}, {"Ö", 0x99}, {"Ü", 0x9A},
      {"ß", 0xE1}, {"│", 0xB3}, {"─", 0xC4}, {"┬", 0xC2}, {"┘", 0xD9}, {"↑", 0x18},
      {"↓", 0x19}, {"→", 0x1A}, {"←", 0x1B}, {"⌂", 0x7F}, {"°", 0xF8}, {"\u00A0", 0xFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_to_cp437(c.utf8), std::string(1, static_cast<char>(c.byte))) << c.utf8;
}

TEST(Cp437FromUtf8, AsciiAndControlBytesPassUnchanged) {
  const std::string text = "Zeit: 12\r\n\x18\x1b\x7f";
  EXPECT_EQ(utf8_to_cp437(text), text);
  EXPECT_EQ(utf8_to_cp437(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp437FromUtf8, UnknownOrBrokenCharactersBecomeQuestionMarks) {
  const struct {
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"€", "?"},  // not in the code page
      {"a\x80"
       "b",
       "a?b"},        // stray continuation byte
      {"\xC3", "?"},  // sequence cut off at the end
      {"\xC3"
       "A",
       "?A"},  // sequence cut off by ASCII
      {"\xFF"
       "ä",
       "?\x84"},     // invalid lead byte
      {"😀x", "?x"},  // four-byte character
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp437(c.utf8), c.bytes) << c.utf8;
}

TEST(Cp437Glyphs, EveryByteReadsBackAsItself) {
  for (int b = 1; b < 256; ++b) {
    const std::string glyph = cp437_glyph_utf8(static_cast<std::uint8_t>(b));
    EXPECT_EQ(utf8_to_cp437(glyph), std::string(1, static_cast<char>(b))) << "byte " << b;
  }
}

TEST(Cp437Glyphs, SymbolsOfTheLowBytes) {
  EXPECT_EQ(cp437_glyph_utf8(0x00), " ");
  EXPECT_EQ(cp437_glyph_utf8(0x01), "☺");
  EXPECT_EQ(cp437_glyph_utf8(0x0D), "♪");
  EXPECT_EQ(cp437_glyph_utf8(0x1F), "▼");
  EXPECT_EQ(cp437_to_unicode(0x1A), U'→');
  EXPECT_EQ(cp437_to_unicode(0xE1), U'ß');
  EXPECT_EQ(cp437_to_unicode(0x41), U'A');
}

}  // namespace
}  // namespace sigzeit::pc
