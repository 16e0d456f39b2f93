// printf-style formatting of the module's wide message texts, type-safe.
//
// The texts are Windows printf formats and are used as they stand on every
// platform: "%I64d" is a 64-bit integer, "%s" in a wide format is a string
// (wide or, given narrow text, UTF-8), "%d" takes 32 bits (a 64-bit value
// prints its low half), "%p" is a pointer. The arguments' real types decide
// how they are read, so nothing is ever taken from the stack: a conversion
// without an argument prints nothing, and extra arguments are ignored.
//
// The template below only packs the arguments into an array of FormatArg;
// one interpreter (message_format.cpp) does the work, into wide text or
// straight into UTF-8 bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace diag {

// One argument, by kind. Text is referenced, not copied: the packed array
// lives only for the call it was made for.
struct FormatArg {
  enum class Kind : std::uint8_t {
    kSigned,     // any signed integer, widened with its sign
    kUnsigned,   // any unsigned integer or bool
    kFloat,      // float, double, long double (as double)
    kPointer,    // an address (including nullptr)
    kCharacter,  // char, wchar_t, char8_t, char16_t, char32_t: a code
    kWideText,   // wide text of a known length, or null
    kNarrowText  // UTF-8 text of a known length, or null
  };
  Kind kind = Kind::kSigned;
  union {
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue;
    double floatValue;
    const wchar_t* wideText;
    const char* narrowText;
  };
  std::size_t textLength = 0;  // for the two text kinds
};

using FormatArgs = std::span<const FormatArg>;

// Appends format, filled in from args, to out, adding at most maxLength wide
// characters (longer output is cut there).
void appendFormatted(std::wstring& out, std::wstring_view format, FormatArgs args,
                     std::size_t maxLength);

// UTF-8 text written into a caller's buffer, byte for byte what
// platform::toUtf8 makes of the wide text put into it: the limit counts wide
// characters (UTF-16 units on Windows, code points on Linux), and a surrogate
// without its partner, also one whose partner was cut off, becomes U+FFFD.
// Nothing is allocated; the buffer is never overrun.
class Utf8Writer {
 public:
  // No wide character takes more bytes than this; the limit is lowered to
  // what the buffer can hold at that rate.
  static constexpr std::size_t kMaxBytesPerCharacter = 4;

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

// appendFormatted into UTF-8: the text added is platform::toUtf8 of what
// appendFormatted would add to wide text with out's limit.
void appendFormatted(Utf8Writer& out, std::wstring_view format, FormatArgs args);

namespace detail {

template <class Char>
std::size_t boundedLength(const Char* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != Char{}) ++length;
  return length;
}

template <class T>
FormatArg toFormatArg(const T& value) {
  using D = std::remove_cv_t<T>;
  FormatArg arg;
  if constexpr (std::is_array_v<D>) {
    // A character array is read up to its first zero, never past its end.
    using Element = std::remove_cv_t<std::remove_extent_t<D>>;
    if constexpr (std::is_same_v<Element, wchar_t>) {
      arg.kind = FormatArg::Kind::kWideText;
      arg.wideText = value;
      arg.textLength = boundedLength(value, std::extent_v<D>);
    } else if constexpr (std::is_same_v<Element, char>) {
      arg.kind = FormatArg::Kind::kNarrowText;
      arg.narrowText = value;
      arg.textLength = boundedLength(value, std::extent_v<D>);
    } else {
      arg.kind = FormatArg::Kind::kPointer;
      arg.unsignedValue = reinterpret_cast<std::uintptr_t>(&value[0]);
    }
  } else if constexpr (std::is_same_v<D, bool>) {
    arg.kind = FormatArg::Kind::kUnsigned;
    arg.unsignedValue = value ? 1u : 0u;
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, char8_t>) {
    arg.kind = FormatArg::Kind::kCharacter;
    arg.unsignedValue = static_cast<unsigned char>(value);
  } else if constexpr (std::is_same_v<D, wchar_t> || std::is_same_v<D, char16_t> ||
                       std::is_same_v<D, char32_t>) {
    arg.kind = FormatArg::Kind::kCharacter;
    arg.unsignedValue = static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_enum_v<D>) {
    return toFormatArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::signed_integral<D>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.signedValue = value;
  } else if constexpr (std::unsigned_integral<D>) {
    arg.kind = FormatArg::Kind::kUnsigned;
    arg.unsignedValue = value;
  } else if constexpr (std::floating_point<D>) {
    arg.kind = FormatArg::Kind::kFloat;
    arg.floatValue = static_cast<double>(value);
  } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    arg.kind = FormatArg::Kind::kWideText;
    arg.wideText = value;
    arg.textLength = value != nullptr ? std::wcslen(value) : 0;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    arg.kind = FormatArg::Kind::kNarrowText;
    arg.narrowText = value;
    arg.textLength = value != nullptr ? std::char_traits<char>::length(value) : 0;
  } else if constexpr (std::is_null_pointer_v<D>) {
    arg.kind = FormatArg::Kind::kPointer;
    arg.unsignedValue = 0;
  } else if constexpr (std::is_convertible_v<const D&, std::wstring_view>) {
    const std::wstring_view text = value;
    arg.kind = FormatArg::Kind::kWideText;
    arg.wideText = text.data();
    arg.textLength = text.size();
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    const std::string_view text = value;
    arg.kind = FormatArg::Kind::kNarrowText;
    arg.narrowText = text.data();
    arg.textLength = text.size();
  } else if constexpr (std::is_pointer_v<D>) {
    arg.kind = FormatArg::Kind::kPointer;
    arg.unsignedValue = reinterpret_cast<std::uintptr_t>(value);
  } else {
    static_assert(sizeof(D) == 0, "this type cannot be passed to a message format");
  }
  return arg;
}

}  // namespace detail

// Packs the arguments for appendFormatted. Text is referenced, not copied:
// the arguments must outlive the pack, and they must have exactly the pack's
// types, so that no converted temporary is referenced.
template <class... Args>
class PackedFormatArgs {
 public:
  template <class... Given>
  requires(sizeof...(Given) == sizeof...(Args) &&
           (std::is_same_v<Given, Args> && ...)) explicit PackedFormatArgs(const Given&... args)
      : packed_{detail::toFormatArg(args)...} {}
  PackedFormatArgs(const PackedFormatArgs&) = delete;
  PackedFormatArgs& operator=(const PackedFormatArgs&) = delete;

  [[nodiscard]] FormatArgs args() const { return FormatArgs(packed_, sizeof...(Args)); }

 private:
  FormatArg packed_[sizeof...(Args) + 1];  // one spare: no zero-length array
};

template <class... Args>
PackedFormatArgs(const Args&...) -> PackedFormatArgs<Args...>;

// The whole formatted text; maxLength cuts it as appendFormatted does.
[[nodiscard]] std::wstring formatPacked(std::wstring_view format, FormatArgs args,
                                        std::size_t maxLength = std::wstring::npos);

template <class... Args>
[[nodiscard]] std::wstring formatMessage(std::wstring_view format, const Args&... args) {
  const PackedFormatArgs<Args...> packed(args...);
  return formatPacked(format, packed.args());
}

}  // namespace diag
