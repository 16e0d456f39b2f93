// The writer that formatted messages go through on their way into the log
// and the trace: wide text encoded straight into a caller's byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/text/wide_text.h"

namespace diag {

// UTF-8 text written into a caller's buffer, byte for byte what
// platform::toUtf8 makes of the wide text put into it: the limit counts wide
// characters (UTF-16 units on Windows, code points on Linux), and a surrogate
// without its partner, also one whose partner was cut off, becomes U+FFFD.
// Nothing is allocated; the buffer is never overrun.
class Utf8Writer {
 public:
  // No wide character takes more bytes than this; the limit is lowered to
  // what the buffer can hold at that rate.
  static constexpr std::size_t kMaxBytesPerCharacter = platform::kMaxUtf8Bytes;

  Utf8Writer(std::span<char> buffer, std::size_t maxLength)
      : next_(buffer.data()),
        room_(maxLength < buffer.size() / kMaxBytesPerCharacter
                  ? maxLength
                  : buffer.size() / kMaxBytesPerCharacter) {}
  Utf8Writer(const Utf8Writer&) = delete;
  Utf8Writer& operator=(const Utf8Writer&) = delete;

  [[nodiscard]] bool full() const { return room_ == 0; }
  void put(wchar_t c) {
    if (room_ == 0) return;
    --room_;
    if (static_cast<std::uint32_t>(c) < 0x80 && pendingHigh_ == 0) {
      *next_++ = static_cast<char>(c);
    } else {
      encodeUnit(c);
    }
  }
  void put(std::wstring_view text) { (void)putText<false>(text, 0); }
  // ASCII text only (digits, signs, "0x"): one byte a character.
  void putAscii(std::string_view ascii) {
    const std::size_t count = ascii.size() < room_ ? ascii.size() : room_;
    if (pendingHigh_ != 0) {
      putSlowly(ascii.substr(0, count));
      return;
    }
    if (count == 0) return;  // also: memcpy may not be given null
    std::memcpy(next_, ascii.data(), count);
    next_ += count;
    room_ -= count;
  }
  // Room for count ASCII characters, written by the caller: the place to
  // write them, or null (nothing reserved) if they do not all fit or a high
  // surrogate waits for its partner.
  char* reserveAscii(std::size_t count) {
    if (count > room_ || pendingHigh_ != 0) return nullptr;
    char* const place = next_;
    next_ += count;
    room_ -= count;
    return place;
  }
  void repeat(wchar_t c, std::size_t count);
  // Puts text from position from up to its first '%'; returns the position
  // of that '%', or text.size() at the end of the text or of the limit.
  std::size_t putUntilPercent(std::wstring_view text, std::size_t from) {
    return putText<true>(text, from);
  }
  // Ends the text (a high surrogate still waiting becomes U+FFFD) and
  // returns the end of the bytes written. More text may follow.
  char* finish();

 private:
  template <bool kStopAtPercent>
  std::size_t putText(std::wstring_view text, std::size_t from);
  void putSlowly(std::string_view ascii);
  void encodeUnit(wchar_t c);
  void encode(std::uint32_t code);

  char* next_;
  std::size_t room_;               // wide characters that may still be added
  std::uint32_t pendingHigh_ = 0;  // UTF-16 only: a high surrogate put last
};

}  // namespace diag
