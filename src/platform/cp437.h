// Code page 437: the glyph of every byte as Unicode, and program texts (UTF-8) as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sigzeit::pc {

char32_t cp437_to_unicode(std::uint8_t byte);
// UTF-8 text to code page 437 bytes; ASCII and control bytes pass as they are, a character
// that code page 437 lacks becomes '?'.
std::string utf8_to_cp437(std::string_view utf8);
// One byte's glyph as UTF-8.
std::string cp437_glyph_utf8(std::uint8_t byte);

}  // namespace sigzeit::pc
