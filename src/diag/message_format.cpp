#include "diag/message_format.h"

#include "platform/text/wide_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>

namespace diag {
namespace {

using Kind = FormatArg::Kind;

// Widths and precisions beyond this are taken as this: the output is cut
// long before, and no conversion may ask for an unbounded buffer.
constexpr int kMaximumWidth = 65536;
constexpr int kMaximumFloatPrecision = 300;

// Appends to wide text, never beyond its limit. Utf8Writer has the same
// members; the interpreter below is written once for both.
class WideOutput {
 public:
  WideOutput(std::wstring& text, std::size_t maxLength)
      : text_(text),
        end_(maxLength > std::wstring::npos - text.size() ? std::wstring::npos
                                                          : text.size() + maxLength) {}
  [[nodiscard]] bool full() const { return text_.size() >= end_; }
  void put(wchar_t c) {
    if (!full()) text_.push_back(c);
  }
  void put(std::wstring_view s) {
    const std::size_t room = end_ - text_.size();
    text_.append(s.substr(0, room < s.size() ? room : s.size()));
  }
  void putAscii(std::string_view ascii) {
    const std::size_t room = end_ - text_.size();
    const std::size_t count = room < ascii.size() ? room : ascii.size();
    for (std::size_t k = 0; k < count; ++k) {
      text_.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ascii[k])));
    }
  }
  void repeat(wchar_t c, std::size_t count) {
    const std::size_t room = end_ - text_.size();
    text_.append(count < room ? count : room, c);
  }
  // Wide text has no bytes to hand out: ASCII goes through putAscii.
  static char* reserveAscii(std::size_t) { return nullptr; }
  std::size_t putUntilPercent(std::wstring_view text, std::size_t from) {
    const std::size_t at = text.find(L'%', from);
    const std::size_t to = at == std::wstring_view::npos ? text.size() : at;
    put(text.substr(from, to - from));
    return full() ? text.size() : to;
  }

 private:
  std::wstring& text_;
  std::size_t end_;
};

// The wide characters narrow (UTF-8) text becomes, at most limit of them.
std::size_t narrowLength(std::string_view text, std::size_t limit) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size() && length < limit;) {
    wchar_t units[2];
    length += platform::encodeWide(platform::decodeUtf8(text, i), units);
  }
  return length < limit ? length : limit;
}

// Puts the first count wide characters of narrow (UTF-8) text.
template <class Out>
void putNarrow(Out& out, std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < text.size() && count > 0;) {
    wchar_t units[2];
    const std::size_t made = platform::encodeWide(platform::decodeUtf8(text, i), units);
    for (std::size_t k = 0; k < made && count > 0; ++k, --count) out.put(units[k]);
  }
}

struct Directive {
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  int width = 0;
  int precision = -1;        // -1: none given
  int bits = 0;              // integer size from the length modifier; 0: none given
  bool shortLength = false;  // 'h' or "hh": a character is narrow
  bool wideLength = false;   // 'l' or 'w': a character is wide
  wchar_t conversion = 0;
};

constexpr int kPointerBits = static_cast<int>(sizeof(void*) * 8);

// Takes the next argument, or null when the caller gave too few.
class ArgumentReader {
 public:
  explicit ArgumentReader(FormatArgs args) : args_(args) {}
  const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }

 private:
  FormatArgs args_;
  std::size_t index_ = 0;
};

// Sets of argument kinds, one bit per FormatArg::Kind.
constexpr std::uint8_t kindBit(Kind kind) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}
constexpr std::uint8_t kNumberKinds = kindBit(Kind::kSigned) | kindBit(Kind::kUnsigned);
constexpr std::uint8_t kIntegerKinds =
    kNumberKinds | kindBit(Kind::kCharacter) | kindBit(Kind::kPointer);
constexpr std::uint8_t kTextKinds = kindBit(Kind::kWideText) | kindBit(Kind::kNarrowText);

// The integer a '*' width or precision takes: an int, as printf reads it.
int starValue(const FormatArg* arg) {
  if (arg == nullptr || (kindBit(arg->kind) & kIntegerKinds) == 0) return 0;
  return static_cast<int>(static_cast<std::int32_t>(arg->unsignedValue & 0xFFFFFFFFu));
}

int clampedNumber(std::wstring_view format, std::size_t& i) {
  int value = 0;
  while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
    if (value < kMaximumWidth) value = value * 10 + (format[i] - L'0');
    ++i;
  }
  return value < kMaximumWidth ? value : kMaximumWidth;
}

// Reads the flags, width, precision and length after a '%'; i ends on the
// conversion character (or at the end of the format).
Directive parseDirective(std::wstring_view format, std::size_t& i, ArgumentReader& reader) {
  Directive directive;
  for (; i < format.size(); ++i) {
    const wchar_t c = format[i];
    if (c == L'-') {
      directive.left = true;
    } else if (c == L'+') {
      directive.plus = true;
    } else if (c == L' ') {
      directive.space = true;
    } else if (c == L'#') {
      directive.alternate = true;
    } else if (c == L'0') {
      directive.zero = true;
    } else {
      break;
    }
  }
  if (i < format.size() && format[i] == L'*') {
    ++i;
    const int width = starValue(reader.next());
    if (width < 0) directive.left = true;
    directive.width = width == std::numeric_limits<int>::min() ? kMaximumWidth
                      : width < 0                              ? -width
                                                               : width;
    if (directive.width > kMaximumWidth) directive.width = kMaximumWidth;
  } else {
    directive.width = clampedNumber(format, i);
  }
  if (i < format.size() && format[i] == L'.') {
    ++i;
    if (i < format.size() && format[i] == L'*') {
      ++i;
      const int precision = starValue(reader.next());
      directive.precision =
          precision < 0 ? -1 : (precision > kMaximumWidth ? kMaximumWidth : precision);
    } else {
      directive.precision = clampedNumber(format, i);
    }
  }
  // Length: the Windows forms (I64, I32, I) beside the standard ones.
  const auto at = [&](std::size_t k) { return i + k < format.size() ? format[i + k] : L'\0'; };
  for (bool more = true; more && i < format.size();) {
    switch (format[i]) {
      case L'h':
        directive.bits = at(1) == L'h' ? (++i, 8) : 16;
        directive.shortLength = true;
        ++i;
        break;
      case L'l':
        directive.bits = at(1) == L'l' ? (++i, 64) : 32;  // long is 32 bits on Windows
        directive.wideLength = directive.bits == 32;
        ++i;
        break;
      case L'L':
      case L'q':
      case L'j':
        directive.bits = 64;
        ++i;
        break;
      case L'z':
      case L't':
        directive.bits = kPointerBits;
        ++i;
        break;
      case L'I':
        if (at(1) == L'6' && at(2) == L'4') {
          directive.bits = 64;
          i += 3;
        } else if (at(1) == L'3' && at(2) == L'2') {
          directive.bits = 32;
          i += 3;
        } else {
          directive.bits = kPointerBits;
          ++i;
        }
        break;
      case L'w':  // wide character or string: the argument's type says so already
        directive.wideLength = true;
        ++i;
        break;
      default:
        more = false;
    }
  }
  if (i < format.size()) directive.conversion = format[i];
  return directive;
}

std::uint64_t rawBits(const FormatArg& arg) {
  if (arg.kind == Kind::kFloat) {
    const double value = arg.floatValue;
    if (!(value == value)) return 0;  // NaN
    if (value >= 9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MAX);
    if (value <= -9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MIN);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  }
  return arg.unsignedValue;
}

std::uint64_t truncated(std::uint64_t value, int bits) {
  return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1u);
}

std::int64_t signExtended(std::uint64_t value, int bits) {
  if (bits >= 64) return static_cast<std::int64_t>(value);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  value = truncated(value, bits);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

// "00" to "99", for writing decimals two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int k = 0; k < 100; ++k) {
    pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

template <class Unsigned>
char* decimalBefore(char* end, Unsigned value) {
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100);
    value /= 100;
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * pair], 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * static_cast<std::size_t>(value)], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// The decimal digits of value, written to end just before end; returns
// their start. Up to 20 digits.
char* decimalDigitsBefore(char* end, std::uint64_t value) {
  // 32-bit arithmetic where it is enough: 64-bit division is a library call
  // on 32-bit Windows. Larger values in pieces of eight digits, which do
  // not wait for each other.
  while (value > 0xFFFFFFFFu) {
    auto low = static_cast<std::uint32_t>(value % 100000000u);
    value /= 100000000u;
    for (int pair = 0; pair < 4; ++pair) {
      end -= 2;
      std::memcpy(end, &kDigitPairs[2 * static_cast<std::size_t>(low % 100)], 2);
      low /= 100;
    }
  }
  return decimalBefore(end, static_cast<std::uint32_t>(value));
}

// How many decimal digits value has (1 to 20).
std::size_t decimalLength(std::uint64_t value) {
  static constexpr std::array<std::uint64_t, 20> kPowers = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
      entry = power;
      power *= 10;
    }
    return powers;
  }();
  if (value == 0) return 1;
  // About log10 from the bit count, then one correction.
  const auto estimate = static_cast<std::size_t>(std::bit_width(value)) * 1233 >> 12;
  return estimate + (value < kPowers[estimate] ? 0 : 1);
}

// Lays out sign/prefix, zero padding and a body of bodyLength wide
// characters (put by putBody) in the field width.
template <class Out, class PutBody>
void putField(Out& out, const Directive& directive, std::string_view prefix, std::size_t zeros,
              std::size_t bodyLength, const PutBody& putBody) {
  const std::size_t length = prefix.size() + zeros + bodyLength;
  const std::size_t width = static_cast<std::size_t>(directive.width);
  const std::size_t pad = width > length ? width - length : 0;
  if (!directive.left) out.repeat(L' ', pad);
  out.putAscii(prefix);
  out.repeat(L'0', zeros);
  putBody();
  if (directive.left) out.repeat(L' ', pad);
}

template <class Out>
void putAsciiField(Out& out, const Directive& directive, std::string_view prefix, std::size_t zeros,
                   std::string_view body) {
  putField(out, directive, prefix, zeros, body.size(), [&] { out.putAscii(body); });
}

// A sign or base prefix: at most "-0X" or similar.
class Prefix {
 public:
  void add(std::string_view text) {
    for (const char c : text) {
      if (length_ < sizeof text_) text_[length_++] = c;
    }
  }
  [[nodiscard]] std::size_t size() const { return length_; }
  [[nodiscard]] std::string_view view() const { return {text_, length_}; }

 private:
  char text_[4] = {};
  std::size_t length_ = 0;
};

template <class Out>
void putInteger(Out& out, const Directive& directive, const FormatArg& arg) {
  const wchar_t conversion = directive.conversion;
  const bool isSigned = conversion == L'd' || conversion == L'i';
  int bits = directive.bits;
  if (bits == 0) bits = arg.kind == Kind::kPointer ? kPointerBits : 32;
  const std::uint64_t raw = rawBits(arg);
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (isSigned) {
    const std::int64_t value = signExtended(raw, bits);
    negative = value < 0;
    magnitude =
        negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  } else {
    magnitude = truncated(raw, bits);
  }
  const int base = conversion == L'o' ? 8 : (conversion == L'x' || conversion == L'X') ? 16 : 10;
  if (base == 10 && directive.width == 0 && directive.precision < 0) {
    // The usual plain "%d": sign and digits in one piece, straight into the
    // output when they fit there whole.
    const char sign = negative                      ? '-'
                      : isSigned && directive.plus  ? '+'
                      : isSigned && directive.space ? ' '
                                                    : '\0';
    const std::size_t length = decimalLength(magnitude) + (sign != '\0' ? 1 : 0);
    if (char* const place = out.reserveAscii(length)) {
      if (sign != '\0') *place = sign;
      (void)decimalDigitsBefore(place + length, magnitude);
      return;
    }
    char text[24];
    char* const end = text + sizeof text;
    char* start = decimalDigitsBefore(end, magnitude);
    if (negative) {
      *--start = '-';
    } else if (isSigned && directive.plus) {
      *--start = '+';
    } else if (isSigned && directive.space) {
      *--start = ' ';
    }
    out.putAscii(std::string_view(start, static_cast<std::size_t>(end - start)));
    return;
  }
  char digits[72];
  std::size_t count = 0;
  if (!(magnitude == 0 && directive.precision == 0)) {
    if (base == 10) {
      char* const start = decimalDigitsBefore(digits + sizeof digits, magnitude);
      count = static_cast<std::size_t>(digits + sizeof digits - start);
      std::memmove(digits, start, count);
    } else {
      const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, base);
      count = static_cast<std::size_t>(result.ptr - digits);
    }
  }
  if (conversion == L'X') {
    for (std::size_t k = 0; k < count; ++k) {
      if (digits[k] >= 'a' && digits[k] <= 'f')
        digits[k] = static_cast<char>(digits[k] - 'a' + 'A');
    }
  }
  Prefix prefix;
  if (negative) {
    prefix.add("-");
  } else if (isSigned && directive.plus) {
    prefix.add("+");
  } else if (isSigned && directive.space) {
    prefix.add(" ");
  }
  std::size_t zeros = 0;
  if (directive.precision > 0 && static_cast<std::size_t>(directive.precision) > count) {
    zeros = static_cast<std::size_t>(directive.precision) - count;
  }
  if (directive.alternate && magnitude != 0 && base == 16)
    prefix.add(conversion == L'X' ? "0X" : "0x");
  if (directive.alternate && base == 8 && zeros == 0 && (count == 0 || digits[0] != '0')) zeros = 1;
  if (directive.zero && !directive.left && directive.precision < 0) {
    const std::size_t used = prefix.size() + zeros + count;
    const std::size_t width = static_cast<std::size_t>(directive.width);
    if (width > used) zeros += width - used;
  }
  putAsciiField(out, directive, prefix.view(), zeros, std::string_view(digits, count));
}

template <class Out>
void putPointer(Out& out, const Directive& directive, const FormatArg& arg) {
  // As the Windows runtime prints it: upper-case hex, all digits of an address.
  Directive pointerDirective = directive;
  pointerDirective.conversion = L'X';
  pointerDirective.bits = kPointerBits;
  // '#' keeps its "0X" in front of a non-zero address.
  pointerDirective.zero = false;
  pointerDirective.plus = false;
  pointerDirective.space = false;
  pointerDirective.precision = kPointerBits / 4;
  FormatArg value = arg;
  value.unsignedValue = rawBits(arg);
  value.kind = Kind::kUnsigned;
  putInteger(out, pointerDirective, value);
}

template <class Out>
void putFloat(Out& out, const Directive& directive, double value) {
  const wchar_t conversion = directive.conversion;
  const bool upper =
      conversion == L'F' || conversion == L'E' || conversion == L'G' || conversion == L'A';
  Prefix prefix;
  if (std::signbit(value) && !std::isnan(value)) {
    prefix.add("-");
    value = -value;
  } else if (directive.plus) {
    prefix.add("+");
  } else if (directive.space) {
    prefix.add(" ");
  }
  char buffer[kMaximumFloatPrecision + 420];
  char* end = buffer;
  Directive fieldDirective = directive;
  if (std::isnan(value) || std::isinf(value)) {
    const char* text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    for (const char* c = text; *c != '\0'; ++c) *end++ = *c;
    fieldDirective.zero = false;
  } else {
    int precision = directive.precision < 0 ? 6 : directive.precision;
    if (precision > kMaximumFloatPrecision) precision = kMaximumFloatPrecision;
    std::chars_format style = std::chars_format::fixed;
    const wchar_t lower = static_cast<wchar_t>(conversion | 0x20);
    if (lower == L'e') style = std::chars_format::scientific;
    if (lower == L'g') {
      style = std::chars_format::general;
      if (precision == 0) precision = 1;
    }
    if (lower == L'a') {
      style = std::chars_format::hex;
      prefix.add(upper ? "0X" : "0x");
    }
    const auto result =
        (lower == L'a' && directive.precision < 0)
            ? std::to_chars(buffer, buffer + sizeof buffer, value, style)
            : std::to_chars(buffer, buffer + sizeof buffer, value, style, precision);
    end = result.ec == std::errc() ? result.ptr : buffer;
    if (directive.alternate &&
        std::string_view(buffer, static_cast<std::size_t>(end - buffer)).find('.') ==
            std::string_view::npos) {
      // '#': the decimal point stays even without digits after it.
      const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
      const std::size_t exponent = text.find_first_of("eEpP");
      if (exponent == std::string_view::npos) {
        *end++ = '.';
      } else {
        for (char* c = end; c > buffer + exponent; --c) *c = c[-1];
        buffer[exponent] = '.';
        ++end;
      }
    }
    if (upper) {
      for (char* c = buffer; c < end; ++c) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
      }
    }
  }
  const std::string_view body(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t zeros = 0;
  if (fieldDirective.zero && !fieldDirective.left) {
    const std::size_t used = prefix.size() + body.size();
    const std::size_t width = static_cast<std::size_t>(fieldDirective.width);
    if (width > used) zeros = width - used;
  }
  putAsciiField(out, fieldDirective, prefix.view(), zeros, body);
}

template <class Out>
void putText(Out& out, const Directive& directive, const FormatArg& arg) {
  const std::size_t limit = directive.precision >= 0 ? static_cast<std::size_t>(directive.precision)
                                                     : std::numeric_limits<std::size_t>::max();
  // As the Windows runtime does, '0' pads texts and characters with zeros.
  const auto zerosFor = [&](std::size_t length) {
    const auto width = static_cast<std::size_t>(directive.width);
    return directive.zero && !directive.left && width > length ? width - length : 0;
  };
  if (arg.kind == Kind::kNarrowText && arg.narrowText != nullptr) {
    // Read as fromUtf8 would convert it, without making the wide copy.
    const std::string_view narrow(arg.narrowText, arg.textLength);
    const std::size_t length = narrowLength(narrow, limit);
    putField(out, directive, {}, zerosFor(length), length, [&] { putNarrow(out, narrow, length); });
    return;
  }
  wchar_t units[2];
  std::wstring_view text;
  if (arg.kind == Kind::kWideText && arg.wideText != nullptr) {
    text = std::wstring_view(arg.wideText, arg.textLength);
  } else if (arg.kind == Kind::kWideText || arg.kind == Kind::kNarrowText) {
    text = L"(null)";
  } else {  // a single character
    text = std::wstring_view(
        units,
        platform::encodeWide(static_cast<char32_t>(truncated(arg.unsignedValue, 32)), units));
  }
  if (limit < text.size()) text = text.substr(0, limit);
  putField(out, directive, {}, zerosFor(text.size()), text.size(), [&] { out.put(text); });
}

template <class Out>
void putCharacter(Out& out, const Directive& directive, const FormatArg& arg) {
  FormatArg character;
  character.kind = Kind::kCharacter;
  // In a wide format %c, %lc and %wc take a wchar_t; %hc and %C a char,
  // whose low byte is the character (the runtime's "C" locale maps each
  // byte to the code point of the same value).
  const bool narrow =
      directive.shortLength || (directive.conversion == L'C' && !directive.wideLength);
  character.unsignedValue = truncated(rawBits(arg), narrow                         ? 8
                                                    : arg.kind == Kind::kCharacter ? 32
                                                                                   : 16);
  Directive characterDirective = directive;
  characterDirective.precision = -1;
  putText(out, characterDirective, character);
}

// What each conversion character prints, and the kinds of argument it takes
// as they are; any other kind prints in the form of its own kind.
enum class Rendering : std::uint8_t {
  kNone,
  kInteger,
  kCharacter,
  kText,
  kPointer,
  kFloat,
  kCountWritten  // %n: printf stores the count written there; here nothing is stored
};

struct Conversion {
  Rendering rendering = Rendering::kNone;  // kNone: not a conversion
  std::uint8_t acceptedKinds = 0;
};

constexpr std::array<Conversion, 128> kConversions = [] {
  std::array<Conversion, 128> table{};
  const auto set = [&table](std::string_view characters, Rendering rendering,
                            std::uint8_t acceptedKinds) {
    for (const char c : characters) table[static_cast<std::size_t>(c)] = {rendering, acceptedKinds};
  };
  set("diuoxX", Rendering::kInteger, kIntegerKinds);
  set("cC", Rendering::kCharacter, kNumberKinds | kindBit(Kind::kCharacter));
  set("sSZ", Rendering::kText, kTextKinds | kindBit(Kind::kCharacter));
  set("p", Rendering::kPointer, kNumberKinds | kindBit(Kind::kPointer));
  set("fFeEgGaA", Rendering::kFloat, kNumberKinds | kindBit(Kind::kFloat));
  set("n", Rendering::kCountWritten, 0);  // takes an argument and prints nothing
  return table;
}();

const Conversion& conversionOf(wchar_t c) {
  static constexpr Conversion kNoConversion;
  const auto index = static_cast<std::uint32_t>(c);
  return index < kConversions.size() ? kConversions[index] : kNoConversion;
}

bool isConversion(wchar_t c) { return conversionOf(c).rendering != Rendering::kNone; }

// The conversion an argument has when the format asks for one it cannot be.
wchar_t naturalConversion(Kind kind) {
  switch (kind) {
    case Kind::kSigned:
      return L'd';
    case Kind::kUnsigned:
      return L'u';
    case Kind::kFloat:
      return L'f';
    case Kind::kPointer:
      return L'p';
    case Kind::kCharacter:
      return L'c';
    case Kind::kWideText:
    case Kind::kNarrowText:
      return L's';
  }
  return L's';
}

// directive is the caller's, changed here when the argument is of another kind.
template <class Out>
void putArgument(Out& out, Directive& directive, const FormatArg& arg) {
  const Conversion* conversion = &conversionOf(directive.conversion);
  if ((conversion->acceptedKinds & kindBit(arg.kind)) == 0) {
    directive.conversion = naturalConversion(arg.kind);
    directive.bits = arg.kind == Kind::kPointer ? kPointerBits : 64;
    conversion = &conversionOf(directive.conversion);
  }
  switch (conversion->rendering) {
    case Rendering::kInteger:
      putInteger(out, directive, arg);
      break;
    case Rendering::kCharacter:
      putCharacter(out, directive, arg);
      break;
    case Rendering::kText:
      putText(out, directive, arg);
      break;
    case Rendering::kPointer:
      putPointer(out, directive, arg);
      break;
    case Rendering::kFloat:
      putFloat(out, directive,
               arg.kind == Kind::kFloat    ? arg.floatValue
               : arg.kind == Kind::kSigned ? static_cast<double>(arg.signedValue)
                                           : static_cast<double>(arg.unsignedValue));
      break;
    case Rendering::kCountWritten:
    case Rendering::kNone:
      break;  // the interpreter passes neither
  }
}

template <class Out>
void interpret(Out& out, std::wstring_view format, FormatArgs args) {
  ArgumentReader reader(args);
  std::size_t i = 0;
  while (i < format.size() && !out.full()) {
    const std::size_t percent = out.putUntilPercent(format, i);
    if (percent == format.size()) break;  // the end, or the limit
    i = percent + 1;
    if (i < format.size() && format[i] == L'%') {
      out.put(L'%');
      ++i;
      continue;
    }
    Directive directive;
    if (i < format.size() && isConversion(format[i])) {
      directive.conversion = format[i];  // "%d": no flags, width, precision or length
    } else if (i + 3 < format.size() && format[i] == L'I' && format[i + 1] == L'6' &&
               format[i + 2] == L'4' && isConversion(format[i + 3])) {
      directive.bits = 64;  // "%I64d", the module's 64-bit form
      i += 3;
      directive.conversion = format[i];
    } else {
      directive = parseDirective(format, i, reader);
    }
    if (directive.conversion == 0) break;  // the format ends inside a conversion
    ++i;
    const Rendering rendering = conversionOf(directive.conversion).rendering;
    if (rendering == Rendering::kNone) {
      out.put(format.substr(percent, i - percent));  // not a conversion: kept as written
      continue;
    }
    const FormatArg* arg = reader.next();
    if (arg == nullptr || rendering == Rendering::kCountWritten) continue;  // nothing to print
    putArgument(out, directive, *arg);
  }
}

}  // namespace

namespace detail {
namespace {

FormatArg signedArgument(std::int64_t value) {
  FormatArg arg;
  arg.kind = Kind::kSigned;
  arg.signedValue = value;
  return arg;
}

FormatArg floatArgument(double value) {
  FormatArg arg;
  arg.kind = Kind::kFloat;
  arg.floatValue = value;
  return arg;
}

// An unsigned number, a character code or an address.
FormatArg unsignedArgument(std::uint64_t value, Kind kind = Kind::kUnsigned) {
  FormatArg arg;
  arg.kind = kind;
  arg.unsignedValue = value;
  return arg;
}

template <class Char>
FormatArg textArgument(const Char* text, std::size_t length) {
  FormatArg arg;
  if constexpr (std::is_same_v<Char, wchar_t>) {
    arg.kind = Kind::kWideText;
    arg.wideText = text;
  } else {
    arg.kind = Kind::kNarrowText;
    arg.narrowText = text;
  }
  arg.textLength = length;
  return arg;
}

FormatArg characterArgument(std::uint64_t code) { return unsignedArgument(code, Kind::kCharacter); }

template <class Char>
std::size_t boundedLength(const Char* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != Char{}) ++length;
  return length;
}

}  // namespace

FormatArg argumentOf(bool value) { return unsignedArgument(value ? 1u : 0u); }
FormatArg argumentOf(char value) { return characterArgument(static_cast<unsigned char>(value)); }
FormatArg argumentOf(signed char value) { return signedArgument(value); }
FormatArg argumentOf(unsigned char value) { return unsignedArgument(value); }
FormatArg argumentOf(wchar_t value) { return characterArgument(static_cast<std::uint64_t>(value)); }
FormatArg argumentOf(char8_t value) { return characterArgument(static_cast<unsigned char>(value)); }
FormatArg argumentOf(char16_t value) { return characterArgument(value); }
FormatArg argumentOf(char32_t value) { return characterArgument(value); }
FormatArg argumentOf(short value) { return signedArgument(value); }
FormatArg argumentOf(unsigned short value) { return unsignedArgument(value); }
FormatArg argumentOf(int value) { return signedArgument(value); }
FormatArg argumentOf(unsigned int value) { return unsignedArgument(value); }
FormatArg argumentOf(long value) { return signedArgument(value); }
FormatArg argumentOf(unsigned long value) { return unsignedArgument(value); }
FormatArg argumentOf(long long value) { return signedArgument(value); }
FormatArg argumentOf(unsigned long long value) { return unsignedArgument(value); }
FormatArg argumentOf(float value) { return floatArgument(value); }
FormatArg argumentOf(double value) { return floatArgument(value); }
FormatArg argumentOf(long double value) { return floatArgument(static_cast<double>(value)); }

FormatArg argumentOf(const wchar_t* text) {
  return textArgument(text, text != nullptr ? std::wcslen(text) : 0);
}

FormatArg argumentOf(const char* text) {
  return textArgument(text, text != nullptr ? std::strlen(text) : 0);
}

FormatArg argumentOf(std::wstring_view text) { return textArgument(text.data(), text.size()); }

FormatArg argumentOf(std::string_view text) { return textArgument(text.data(), text.size()); }

FormatArg arrayArgumentOf(const wchar_t* text, std::size_t capacity) {
  return textArgument(text, boundedLength(text, capacity));
}

FormatArg arrayArgumentOf(const char* text, std::size_t capacity) {
  return textArgument(text, boundedLength(text, capacity));
}

FormatArg pointerArgumentOf(std::uintptr_t address) {
  return unsignedArgument(address, Kind::kPointer);
}

}  // namespace detail

void appendFormatted(std::wstring& text, std::wstring_view format, FormatArgs args,
                     std::size_t maxLength) {
  WideOutput out(text, maxLength);
  interpret(out, format, args);
}

void appendFormatted(Utf8Writer& out, std::wstring_view format, FormatArgs args) {
  interpret(out, format, args);
}

std::wstring formatPacked(std::wstring_view format, FormatArgs args, std::size_t maxLength) {
  std::wstring text;
  appendFormatted(text, format, args, maxLength);
  return text;
}

}  // namespace diag
