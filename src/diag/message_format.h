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

#include <cstddef>
#include <cstdint>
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

// Each argument as a FormatArg, converted in message_format.cpp so that a
// caller compiles a call, not the conversion. Every arithmetic type has its
// own, so that none is converted on the way in.
FormatArg argumentOf(bool value);
FormatArg argumentOf(char value);
FormatArg argumentOf(signed char value);
FormatArg argumentOf(unsigned char value);
FormatArg argumentOf(wchar_t value);
FormatArg argumentOf(char8_t value);
FormatArg argumentOf(char16_t value);
FormatArg argumentOf(char32_t value);
FormatArg argumentOf(short value);
FormatArg argumentOf(unsigned short value);
FormatArg argumentOf(int value);
FormatArg argumentOf(unsigned int value);
FormatArg argumentOf(long value);
FormatArg argumentOf(unsigned long value);
FormatArg argumentOf(long long value);
FormatArg argumentOf(unsigned long long value);
FormatArg argumentOf(float value);
FormatArg argumentOf(double value);
FormatArg argumentOf(long double value);
// Text up to its first zero; null prints "(null)".
FormatArg argumentOf(const wchar_t* text);
FormatArg argumentOf(const char* text);
FormatArg argumentOf(std::wstring_view text);
FormatArg argumentOf(std::string_view text);
// A character array, read up to its first zero and never past its end.
FormatArg arrayArgumentOf(const wchar_t* text, std::size_t capacity);
FormatArg arrayArgumentOf(const char* text, std::size_t capacity);
FormatArg pointerArgumentOf(std::uintptr_t address);

// Picks the conversion by the argument's type; what only the type can say
// (an array's size, an enumeration's underlying type) is said here.
template <class T>
FormatArg toFormatArg(const T& value) {
  using D = std::remove_cv_t<T>;
  if constexpr (std::is_array_v<D>) {
    using Element = std::remove_cv_t<std::remove_extent_t<D>>;
    if constexpr (std::is_same_v<Element, wchar_t> || std::is_same_v<Element, char>) {
      return arrayArgumentOf(value, std::extent_v<D>);
    } else {
      return pointerArgumentOf(reinterpret_cast<std::uintptr_t>(&value[0]));
    }
  } else if constexpr (std::is_enum_v<D>) {
    return argumentOf(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_arithmetic_v<D> || std::is_same_v<D, const wchar_t*> ||
                       std::is_same_v<D, wchar_t*> || std::is_same_v<D, const char*> ||
                       std::is_same_v<D, char*>) {
    return argumentOf(value);
  } else if constexpr (std::is_null_pointer_v<D>) {
    return pointerArgumentOf(0);
  } else if constexpr (std::is_convertible_v<const D&, std::wstring_view>) {
    const std::wstring_view text = value;
    return argumentOf(text);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    const std::string_view text = value;
    return argumentOf(text);
  } else if constexpr (std::is_pointer_v<D>) {
    return pointerArgumentOf(reinterpret_cast<std::uintptr_t>(value));
  } else {
    static_assert(sizeof(D) == 0, "this type cannot be passed to a message format");
  }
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
