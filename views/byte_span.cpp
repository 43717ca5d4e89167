/*
 * Decodes a fixed-size name field byte by byte into UTF-8 text.
 */
#include "views/byte_span.h"

namespace tv {

FieldName ReadFieldName(std::span<const uint8_t> field) {
  FieldName name;
  name.terminated = false;
  for (uint8_t b : field) {
    if (b == 0) {
      name.terminated = true;
      break;
    }
    if (b < 0x20 || b == 0x7F) {
      name.text += '?';
    } else if (b < 0x80) {
      name.text += static_cast<char>(b);
    } else {
      // E9h becomes C3h A9h: the top two bits go into the lead byte, the low six into the second.
      name.text += static_cast<char>(0xC0 | (b >> 6));
      name.text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return name;
}

}  // namespace tv
