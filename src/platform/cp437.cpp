// Code page 437, the PC's character set: the glyph of each byte and the way back from UTF-8.
// Depends on nothing but the standard library.
#include "cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sigzeit::pc {

namespace {

// The glyph of every byte. 0x00 has none and is shown as a blank; 0x01-0x1F and 0x7F are
// the PC's symbols, not control characters.
// clang-format off
constexpr std::array<char32_t, 256> glyphs = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

std::string encode_utf8(char32_t c) {
  std::string s;
  // The lead byte's top bits announce the sequence length and each later byte carries six bits of
  // the code point, so the limits 0x80, 0x800 and 0x10000 are where the payload outgrows one, two
  // and three bytes. é (U+00E9) becomes C3 A9, and █ (U+2588) becomes E2 96 88.
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

const std::array<std::string, 256>& glyph_texts() {
  // Built once on the first call, from the same table that reverse_map() inverts. C++ guarantees
  // that concurrent first calls wait for this initialisation, and later calls only read.
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> t;
    for (std::size_t b = 0; b < t.size(); ++b) t[b] = encode_utf8(glyphs[b]);
    return t;
  }();
  return texts;
}

// Code points beyond ASCII with their byte, sorted by code point.
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 256 - 0x80 + 0x20>;
const Reverse& reverse_map() {
  static const Reverse map = [] {
    Reverse r{};
    std::size_t n = 0;
    // Starts at 1 because byte 0x00 shares the blank with 0x20. The three steps store 31 + 1 + 128
    // = 160 entries, exactly the size of Reverse; a slot left over would sort to the front as code
    // point 0.
    for (int b = 0x01; b < 0x20; ++b) r[n++] = {glyphs[b], static_cast<std::uint8_t>(b)};
    r[n++] = {glyphs[0x7F], 0x7F};
    for (int b = 0x80; b < 0x100; ++b) r[n++] = {glyphs[b], static_cast<std::uint8_t>(b)};
    // Pairs compare by code point first, the order that the binary search in from_code_point()
    // relies on.
    std::sort(r.begin(), r.end());
    return r;
  }();
  return map;
}

char from_code_point(char32_t c) {
  const auto& map = reverse_map();
  // Byte 0 makes the key no greater than an entry with the same code point, so the search cannot
  // step past a match. ASCII code points are not in the map and give '?', which also catches an
  // ASCII character encoded in two bytes, such as C1 81.
  const auto it = std::lower_bound(map.begin(), map.end(), std::pair<char32_t, std::uint8_t>{c, 0});
  if (it == map.end() || it->first != c) return '?';
  return static_cast<char>(it->second);
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
  return glyphs[byte];
}

std::string cp437_glyph_utf8(std::uint8_t byte) {
  return glyph_texts()[byte];
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  // Each output byte uses up at least one input byte, so the result never outgrows this
  // reservation.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Control bytes take this path too, so "\n" stays 0x0A. The symbol ◙ also yields 0x0A, but by
    // way of the map.
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and payload of the lead byte; a stray continuation byte or a bad lead is one '?'.
    std::size_t length = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
    }
    // Counts the bytes consumed, lead included. The loop stops at the first byte that is not a
    // continuation, which is then decoded afresh: C3 41 gives "?A", and the A is not swallowed.
    std::size_t used = 1;
    if (length != 0) {
      while (used < length && i + used < utf8.size() &&
             (static_cast<unsigned char>(utf8[i + used]) & 0xC0) == 0x80) {
        c = (c << 6) | (static_cast<unsigned char>(utf8[i + used]) & 0x3F);
        ++used;
      }
    }
    // A bad lead has length 0 and a cut-off sequence has used below length, so both give '?'. For
    // C3 A9, c goes from 3 to 0xE9 and the map returns byte 0x82. Since used is at least 1, the
    // outer loop always advances.
    out += used == length ? from_code_point(c) : '?';
    i += used;
  }
  return out;
}

}  // namespace sigzeit::pc
