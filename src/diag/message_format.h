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

#include "diag/utf8_writer.h"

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
