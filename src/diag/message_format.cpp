#include "diag/message_format.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/wide_text.h"

namespace diag {
namespace {

using Kind = FormatArg::Kind;

// Widths and precisions beyond this are taken as this: the output is cut
// long before, and no conversion may ask for an unbounded buffer.
constexpr int kMaximumWidth = 65536;
constexpr int kMaximumFloatPrecision = 300;

// Appends to the text, never beyond its limit.
class Output {
 public:
  Output(std::wstring& text, std::size_t maxLength)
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
  void put(std::string_view ascii) {
    for (const char c : ascii) put(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  void repeat(wchar_t c, std::size_t count) {
    const std::size_t room = end_ - text_.size();
    text_.append(count < room ? count : room, c);
  }

 private:
  std::wstring& text_;
  std::size_t end_;
};

struct Directive {
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  int width = 0;
  int precision = -1;  // -1: none given
  int bits = 0;        // integer size from the length modifier; 0: none given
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

bool isInteger(Kind kind) {
  return kind == Kind::kSigned || kind == Kind::kUnsigned || kind == Kind::kCharacter ||
         kind == Kind::kPointer;
}

// The integer a '*' width or precision takes: an int, as printf reads it.
int starValue(const FormatArg* arg) {
  if (arg == nullptr || !isInteger(arg->kind)) return 0;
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
        ++i;
        break;
      case L'l':
        directive.bits = at(1) == L'l' ? (++i, 64) : 32;  // long is 32 bits on Windows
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

// Lays out sign/prefix, zero padding and digits in the field width.
void putField(Output& out, const Directive& directive, std::string_view prefix,
              std::wstring_view body, std::size_t zeros = 0) {
  const std::size_t length = prefix.size() + zeros + body.size();
  const std::size_t width = static_cast<std::size_t>(directive.width);
  const std::size_t pad = width > length ? width - length : 0;
  if (directive.left) {
    out.put(prefix);
    out.repeat(L'0', zeros);
    out.put(body);
    out.repeat(L' ', pad);
  } else {
    out.repeat(L' ', pad);
    out.put(prefix);
    out.repeat(L'0', zeros);
    out.put(body);
  }
}

void putInteger(Output& out, Directive directive, const FormatArg& arg) {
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
  char digits[72];
  std::size_t count = 0;
  if (!(magnitude == 0 && directive.precision == 0)) {
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    count = static_cast<std::size_t>(result.ptr - digits);
  }
  if (conversion == L'X') {
    for (std::size_t k = 0; k < count; ++k) {
      if (digits[k] >= 'a' && digits[k] <= 'f')
        digits[k] = static_cast<char>(digits[k] - 'a' + 'A');
    }
  }
  std::string prefix;
  if (negative) {
    prefix = "-";
  } else if (isSigned && directive.plus) {
    prefix = "+";
  } else if (isSigned && directive.space) {
    prefix = " ";
  }
  std::size_t zeros = 0;
  if (directive.precision > 0 && static_cast<std::size_t>(directive.precision) > count) {
    zeros = static_cast<std::size_t>(directive.precision) - count;
  }
  if (directive.alternate && magnitude != 0 && base == 16)
    prefix += conversion == L'X' ? "0X" : "0x";
  if (directive.alternate && base == 8 && zeros == 0 && (count == 0 || digits[0] != '0')) zeros = 1;
  if (directive.zero && !directive.left && directive.precision < 0) {
    const std::size_t used = prefix.size() + zeros + count;
    const std::size_t width = static_cast<std::size_t>(directive.width);
    if (width > used) zeros += width - used;
  }
  std::wstring body(digits, digits + count);
  putField(out, directive, prefix, body, zeros);
}

void putPointer(Output& out, const Directive& directive, const FormatArg& arg) {
  // As the Windows runtime prints it: upper-case hex, all digits of an address.
  Directive pointerDirective = directive;
  pointerDirective.conversion = L'X';
  pointerDirective.bits = kPointerBits;
  pointerDirective.alternate = false;
  pointerDirective.zero = false;
  pointerDirective.plus = false;
  pointerDirective.space = false;
  pointerDirective.precision = kPointerBits / 4;
  FormatArg value = arg;
  value.unsignedValue = rawBits(arg);
  value.kind = Kind::kUnsigned;
  putInteger(out, pointerDirective, value);
}

void putFloat(Output& out, const Directive& directive, double value) {
  const wchar_t conversion = directive.conversion;
  const bool upper =
      conversion == L'F' || conversion == L'E' || conversion == L'G' || conversion == L'A';
  std::string prefix;
  if (std::signbit(value) && !std::isnan(value)) {
    prefix = "-";
    value = -value;
  } else if (directive.plus) {
    prefix = "+";
  } else if (directive.space) {
    prefix = " ";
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
      prefix += upper ? "0X" : "0x";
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
  const std::wstring body(buffer, end);
  std::size_t zeros = 0;
  if (fieldDirective.zero && !fieldDirective.left) {
    const std::size_t used = prefix.size() + body.size();
    const std::size_t width = static_cast<std::size_t>(fieldDirective.width);
    if (width > used) zeros = width - used;
  }
  putField(out, fieldDirective, prefix, body, zeros);
}

void appendCode(std::wstring& text, std::uint64_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (sizeof(wchar_t) == 2 && code >= 0x10000) {
    code -= 0x10000;
    text.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    text.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    text.push_back(static_cast<wchar_t>(code));
  }
}

void putText(Output& out, const Directive& directive, const FormatArg& arg) {
  std::wstring converted;
  std::wstring_view text;
  if (arg.kind == Kind::kWideText) {
    text = arg.wideText != nullptr ? std::wstring_view(arg.wideText, arg.textLength)
                                   : std::wstring_view(L"(null)");
  } else if (arg.kind == Kind::kNarrowText) {
    if (arg.narrowText != nullptr) {
      converted = platform::fromUtf8(std::string_view(arg.narrowText, arg.textLength));
      text = converted;
    } else {
      text = L"(null)";
    }
  } else {  // a single character
    appendCode(converted, truncated(arg.unsignedValue, 32));
    text = converted;
  }
  if (directive.precision >= 0 && static_cast<std::size_t>(directive.precision) < text.size()) {
    text = text.substr(0, static_cast<std::size_t>(directive.precision));
  }
  Directive textDirective = directive;
  textDirective.zero = false;
  putField(out, textDirective, {}, text);
}

void putCharacter(Output& out, const Directive& directive, const FormatArg& arg) {
  FormatArg character;
  character.kind = Kind::kCharacter;
  // %c takes a wchar_t in a wide format, %hc a char.
  character.unsignedValue =
      truncated(rawBits(arg), directive.bits == 8 || directive.bits == 16 ? directive.bits
                              : arg.kind == Kind::kCharacter              ? 32
                                                                          : 16);
  Directive characterDirective = directive;
  characterDirective.precision = -1;
  putText(out, characterDirective, character);
}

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

bool accepts(wchar_t conversion, Kind kind) {
  switch (conversion) {
    case L'd':
    case L'i':
    case L'u':
    case L'o':
    case L'x':
    case L'X':
      return isInteger(kind);
    case L'c':
    case L'C':
      return kind == Kind::kCharacter || kind == Kind::kSigned || kind == Kind::kUnsigned;
    case L's':
    case L'S':
    case L'Z':
      return kind == Kind::kWideText || kind == Kind::kNarrowText || kind == Kind::kCharacter;
    case L'p':
      return kind == Kind::kPointer || kind == Kind::kSigned || kind == Kind::kUnsigned;
    default:  // floating conversions
      return kind == Kind::kFloat || kind == Kind::kSigned || kind == Kind::kUnsigned;
  }
}

bool isConversion(wchar_t c) {
  return std::wstring_view(L"diuoxXcCsSZpfFeEgGaAn").find(c) != std::wstring_view::npos;
}

void putArgument(Output& out, Directive directive, const FormatArg& arg) {
  if (!accepts(directive.conversion, arg.kind)) {
    directive.conversion = naturalConversion(arg.kind);
    directive.bits = arg.kind == Kind::kPointer ? kPointerBits : 64;
  }
  switch (directive.conversion) {
    case L'd':
    case L'i':
    case L'u':
    case L'o':
    case L'x':
    case L'X':
      putInteger(out, directive, arg);
      break;
    case L'c':
    case L'C':
      putCharacter(out, directive, arg);
      break;
    case L's':
    case L'S':
    case L'Z':
      putText(out, directive, arg);
      break;
    case L'p':
      putPointer(out, directive, arg);
      break;
    default:
      putFloat(out, directive,
               arg.kind == Kind::kFloat    ? arg.floatValue
               : arg.kind == Kind::kSigned ? static_cast<double>(arg.signedValue)
                                           : static_cast<double>(arg.unsignedValue));
  }
}

}  // namespace

void appendFormatted(std::wstring& text, std::wstring_view format, FormatArgs args,
                     std::size_t maxLength) {
  Output out(text, maxLength);
  ArgumentReader reader(args);
  std::size_t i = 0;
  while (i < format.size() && !out.full()) {
    const std::size_t percent = format.find(L'%', i);
    out.put(format.substr(
        i, percent == std::wstring_view::npos ? std::wstring_view::npos : percent - i));
    if (percent == std::wstring_view::npos) break;
    i = percent + 1;
    if (i < format.size() && format[i] == L'%') {
      out.put(L'%');
      ++i;
      continue;
    }
    const Directive directive = parseDirective(format, i, reader);
    if (directive.conversion == 0) break;  // the format ends inside a conversion
    ++i;
    if (!isConversion(directive.conversion)) {
      out.put(format.substr(percent, i - percent));  // not a conversion: kept as written
      continue;
    }
    const FormatArg* arg = reader.next();
    if (arg == nullptr || directive.conversion == L'n')
      continue;  // nothing to print; %n writes nothing
    putArgument(out, directive, *arg);
  }
}

std::wstring formatPacked(std::wstring_view format, FormatArgs args, std::size_t maxLength) {
  std::wstring text;
  appendFormatted(text, format, args, maxLength);
  return text;
}

}  // namespace diag
