// audiohost's reading of its command line: any words, walked as every
// subcommand walks them. A word is taken, or refused with a usage error
// (exit status 2); a number that is taken lies within its limits; nothing
// else is thrown and nothing is read past the words.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Words are the input split at NUL bytes, as argv would give them.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  audiohost::ArgumentCursor cursor(words);
  audiohost::CommonOptions common;
  std::string word;
  try {
    while (cursor.next(word)) {
      if (audiohost::takeCommonOption(word, cursor, common)) {
        FUZZ_CHECK(common.uid >= 1);
        continue;
      }
      if (word == "-c" || word == "--context") {
        const std::int64_t context =
            audiohost::parseInteger(cursor.value(word), 0, INT64_MAX, word);
        FUZZ_CHECK(context >= 0);
        static_cast<void>(
            audiohost::captureContextProblem(static_cast<std::int32_t>(context % 3), context));
      } else if (word == "-d" || word == "--duration") {
        const double seconds = audiohost::parseSeconds(cursor.value(word), word);
        FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0.001 && seconds <= 86'400);
      } else if (word == "--aec" || word == "--output-mute") {
        static_cast<void>(audiohost::parseOnOff(cursor.value(word), word));
      } else if (word == "--input-volume") {
        const std::int64_t volume = audiohost::parseInteger(cursor.value(word), 0, 100, word);
        FUZZ_CHECK(volume >= 0 && volume <= 100);
      } else if (audiohost::ArgumentCursor::isOption(word)) {
        audiohost::rejectWord(word, "record");
      }
    }
  } catch (const audiohost::UsageError&) {
    // Refused with its one line.
  }
  return 0;
}
