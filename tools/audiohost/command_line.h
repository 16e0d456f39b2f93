// The words after the subcommand, walked one at a time, and the options every
// subcommand shares. Parse failures throw UsageError (exit status 2), failures
// while running throw RunError (exit status 1); main turns either into one
// line on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/protocol.h"

namespace audiohost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options of every subcommand.
struct CommonOptions {
  bool help = false;
  bool quiet = false;    // -q: nothing but errors on stderr
  bool verbose = false;  // -v: what the tool does, step by step
  std::int64_t uid = 1;  // --uid: the user id given to init, names the settings section
};

// Walks the words; `--name=value` is split into the name and a pending value.
class ArgumentCursor {
 public:
  explicit ArgumentCursor(std::vector<std::string> words) : words_(std::move(words)) {}

  // The next option or positional word; false at the end. A value left
  // pending by `--name=value` that nobody took is an error.
  bool next(std::string& word);
  // The value of the option just read (its `=value`, or the next word).
  std::string value(const std::string& option);
  // True if the word just read is an option (starts with '-', is not "-").
  [[nodiscard]] static bool isOption(const std::string& word);

 private:
  std::vector<std::string> words_;
  std::size_t at_ = 0;
  std::optional<std::string> pending_;
  std::string option_;
};

// Refuses a word that no option of `subcommand` takes: an unknown option, or
// a positional word where none is expected (`hint` then says what to do).
[[noreturn]] void rejectWord(const std::string& word, const std::string& subcommand,
                             const std::string& hint = {});

// Consumes -h/--help, -q, -v and --uid; false if the word is none of them.
bool takeCommonOption(const std::string& word, ArgumentCursor& cursor, CommonOptions& common);

[[nodiscard]] std::int64_t parseInteger(const std::string& text, std::int64_t minimum,
                                        std::int64_t maximum, const std::string& what);
[[nodiscard]] double parseSeconds(const std::string& text, const std::string& what);
[[nodiscard]] bool parseOnOff(const std::string& text, const std::string& what);

// Instance type 0 serves capture context 3842 only, type 1 every other one.
// Nullopt if the pair is accepted, else the reason.
[[nodiscard]] std::optional<std::string> captureContextProblem(std::int32_t instanceType,
                                                               std::int64_t context);

using ipc::kLinkCaptureContext;

// "1 channel", "2 channels", "0 blocks missing": a count and its noun, in
// the singular for one (`plural` defaults to the singular and an "s").
[[nodiscard]] std::string countOf(std::uint64_t count, const std::string& singular,
                                  const std::string& plural = {});

}  // namespace audiohost
