/*
 * Walks through the command's words and turns option values into checked numbers, switches and
 * messages. A caller loops on next and calls value for each option that takes one, before it calls
 * next again; the cursor carries a "=value" part from the one to the other. Input that does not
 * fit is refused with a UsageError, never adjusted.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace audiohost {
namespace {

// A millisecond at least (less would be an empty file), a day at most.
constexpr double kShortestSeconds = 0.001;
constexpr double kLongestSeconds = 86'400;

}  // namespace

bool ArgumentCursor::next(std::string& word) {
  // A "=value" nobody asked for is noticed one call later. Testing it before the end of the words
  // catches "--quiet=1" even as the last word.
  if (pending_) throw UsageError("option " + option_ + " takes no value");
  if (at_ >= words_.size()) return false;
  word = words_[at_++];
  // Only long options are split, at the first '=': "--device=a=b" gives "--device" and "a=b",
  // while "-o=x" stays one word.
  if (word.size() > 2 && word.rfind("--", 0) == 0) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      pending_ = word.substr(equals + 1);
      word.resize(equals);
    }
  }
  option_ = word;
  return true;
}

// Prefers the part after '=', which may be empty, and else consumes the next word as it stands,
// even one that begins with a dash.
std::string ArgumentCursor::value(const std::string& option) {
  if (pending_) {
    std::string taken = std::move(*pending_);
    pending_.reset();
    return taken;
  }
  if (at_ >= words_.size()) throw UsageError("option " + option + " needs a value");
  return words_[at_++];
}

// A lone "-" counts as a positional word.
bool ArgumentCursor::isOption(const std::string& word) {
  return word.size() > 1 && word.front() == '-';
}

// Does not return: both paths throw.
void rejectWord(const std::string& word, const std::string& subcommand, const std::string& hint) {
  if (ArgumentCursor::isOption(word)) {
    throw UsageError("unknown option '" + word + "' (see audiohost " + subcommand + " --help)");
  }
  throw UsageError("unexpected argument '" + word + "'" + (hint.empty() ? "" : " (" + hint + ")"));
}

// False means the word is not a common one and nothing was consumed, so the caller can try its own
// options. Quiet and verbose clear each other, so the later one wins.
bool takeCommonOption(const std::string& word, ArgumentCursor& cursor, CommonOptions& common) {
  if (word == "-h" || word == "--help") {
    common.help = true;
  } else if (word == "-q" || word == "--quiet") {
    common.quiet = true;
    common.verbose = false;
  } else if (word == "-v" || word == "--verbose") {
    common.verbose = true;
    common.quiet = false;
  } else if (word == "--uid") {
    common.uid = parseInteger(cursor.value(word), 1, INT64_MAX, "--uid");
  } else {
    return false;
  }
  return true;
}

std::int64_t parseInteger(const std::string& text, std::int64_t minimum, std::int64_t maximum,
                          const std::string& what) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Comparing stop with end refuses trailing text such as "12x"; a number too large for 64 bits
  // fails here too, through error.
  if (text.empty() || error != std::errc() || stop != end) {
    throw UsageError(what + " takes a whole number, not '" + text + "'");
  }
  if (value < minimum || value > maximum) {
    throw UsageError(what + " must be between " + std::to_string(minimum) + " and " +
                     std::to_string(maximum) + ", not " + text);
  }
  return value;
}

double parseSeconds(const std::string& text, const std::string& what) {
  // Decimal digits with an optional fraction, as people write seconds: no
  // sign, space, exponent or hexadecimal, which std::stod would take.
  const std::size_t point = text.find('.');
  const auto digitsOnly = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view whole = std::string_view(text).substr(0, point);
  const std::string_view fraction =
      point == std::string::npos ? std::string_view() : std::string_view(text).substr(point + 1);
  // "5", "5." and ".5" pass; "1.2.3" fails because its fraction "2.3" still holds a point.
  const bool decimal = !text.empty() && text != "." && digitsOnly(whole) && digitsOnly(fraction);
  const double value = decimal ? std::strtod(text.c_str(), nullptr) : 0.0;
  if (!decimal || value < kShortestSeconds || value > kLongestSeconds) {
    throw UsageError(what + " takes seconds from 0.001 to 86400 (a day) as digits, not '" + text +
                     "'");
  }
  return value;
}

// Only these exact lower-case words count.
bool parseOnOff(const std::string& text, const std::string& what) {
  if (text == "on" || text == "1" || text == "yes") return true;
  if (text == "off" || text == "0" || text == "no") return false;
  throw UsageError(what + " takes on or off, not '" + text + "'");
}

// Gives "1 channel", "2 channels" and "0 channels"; plural is for words that do not just add an s.
std::string countOf(std::uint64_t count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + ' ' +
         (count == 1       ? singular
          : plural.empty() ? singular + "s"
                           : plural);
}

// Puts into words a rule that ipc::captureContextFitsInstanceType decides; nullopt means that the
// pair fits.
std::optional<std::string> captureContextProblem(std::int32_t instanceType, std::int64_t context) {
  if (ipc::captureContextFitsInstanceType(instanceType, context)) return std::nullopt;
  if (instanceType == ipc::kLinkInstanceType) {
    return "instance type 0 serves capture context 3842 only, not " + std::to_string(context);
  }
  return "instance type 1 refuses capture context 3842 (it belongs to type 0)";
}

}  // namespace audiohost
