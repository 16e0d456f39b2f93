#include "diag/utf8_writer.h"

#include "platform/text/wide_text.h"

namespace diag {
namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

}  // namespace

template <bool kStopAtPercent>
std::size_t Utf8Writer::putText(std::wstring_view text, std::size_t from) {
  std::size_t to = text.size();
  if (kStopAtPercent) {
    const std::size_t percent = text.find(L'%', from);
    if (percent != std::wstring_view::npos) to = percent;
  }
  std::size_t count = to - from;
  const bool cut = count > room_;
  if (cut) count = room_;
  room_ -= count;
  const wchar_t* const c = text.data() + from;
  // Copied as if ASCII, one byte each, without a test per character; a
  // waiting high surrogate or any other character sends the piece the
  // careful way, over the same bytes. Locals, not members, in the loop:
  // stores through char* could change them.
  char* const out = next_;
  std::uint32_t seen = pendingHigh_;
  for (std::size_t k = 0; k < count; ++k) {
    const auto unit = static_cast<std::uint32_t>(c[k]);
    seen |= unit;
    out[k] = static_cast<char>(unit);
  }
  if (seen < 0x80) {
    next_ = out + count;
  } else {
    for (std::size_t k = 0; k < count; ++k) encodeUnit(c[k]);
  }
  return cut ? text.size() : to;
}

template std::size_t Utf8Writer::putText<false>(std::wstring_view, std::size_t);
template std::size_t Utf8Writer::putText<true>(std::wstring_view, std::size_t);

void Utf8Writer::putSlowly(std::string_view ascii) {
  room_ -= ascii.size();
  for (const char c : ascii) encodeUnit(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

void Utf8Writer::repeat(wchar_t c, std::size_t count) {
  if (count > room_) count = room_;
  for (; count > 0; --count) put(c);
}

char* Utf8Writer::finish() {
  if (pendingHigh_ != 0) {
    pendingHigh_ = 0;
    encode(platform::kReplacementCharacter);
  }
  return next_;
}

// One wide character, already counted against the limit.
void Utf8Writer::encodeUnit(wchar_t c) {
  const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
  if (kWideIsUtf16) {
    if (pendingHigh_ != 0) {
      const std::uint32_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        encode(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      encode(platform::kReplacementCharacter);  // the high surrogate had no partner
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pendingHigh_ = unit;  // its partner may come in the next piece
      return;
    }
  }
  encode(unit);
}

// The room counted against the limit holds kMaxUtf8Bytes for every character.
void Utf8Writer::encode(std::uint32_t code) { next_ += platform::encodeUtf8(code, next_); }

}  // namespace diag
