/*
 * Converts between UTF-8 and wide text one code point at a time. Each direction decodes a code
 * point, then hands it to an encoder that writes into a small caller-supplied array. The encoders
 * replace what cannot be encoded, so the decoding side may pass lone surrogates on to them.
 */
#include "platform/text/wide_text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = kReplacementCharacter;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

char32_t encodable(char32_t code) {
  return code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code;
}

}  // namespace

std::size_t encodeUtf8(char32_t code, char* out) {
  code = encodable(code);
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  // Two bytes carry 5 + 6 bits: U+00E9 gives C3 A9.
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

std::size_t encodeWide(char32_t code, wchar_t (&units)[2]) {
  code = encodable(code);
  if (kWideIsUtf16 && code >= 0x10000) {
    // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
    code -= 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (code >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    return 2;
  }
  units[0] = static_cast<wchar_t>(code);
  return 1;
}

char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int continuation = 0;
  char32_t code = 0;
  // Smallest code that needs this length. Overlong forms fall below it: C0 80 decodes to 0, under
  // 0x80, and is replaced.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    continuation = 1, code = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2, code = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation = 3, code = lead & 0x07u, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (int n = 0; n < continuation; ++n) {
    if (i >= text.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(text[i]);
    // In E2 82 41 the first two bytes become one U+FFFD and 41 is then read as A.
    if ((next & 0xC0) != 0x80) return kReplacement;  // leave it for the next round
    code = (code << 6) | (next & 0x3Fu);
    ++i;
  }
  // An encoded surrogate such as ED A0 80 passes this test and is returned as D800; fromUtf8
  // relies on encodeWide to replace it.
  return code < minimum ? kReplacement : code;
}

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Through the unsigned type first, so that a signed wchar_t is not sign-extended.
    auto code = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if (kWideIsUtf16 && code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
      const auto low =
          static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. An unpaired half skips this and
        // becomes U+FFFD in encodeUtf8.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    char bytes[kMaxUtf8Bytes];
    out.append(bytes, encodeUtf8(code, bytes));
  }
  return out;
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  // No increment here: decodeUtf8 advances i by at least one byte, which ends the loop.
  for (std::size_t i = 0; i < text.size();) {
    wchar_t units[2];
    out.append(units, encodeWide(decodeUtf8(text, i), units));
  }
  return out;
}

}  // namespace platform
