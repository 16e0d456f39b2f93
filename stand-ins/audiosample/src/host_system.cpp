/*
 * Splits a line in one pass, gathering characters until an unquoted blank ends the word.
 */
#include "host_system.h"

namespace audiosample {

std::vector<std::wstring> splitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool inWord = false;
  bool quoted = false;
  for (const wchar_t c : line) {
    if (c == L'"') {
      quoted = !quoted;
      // A quote alone starts a word, so an empty pair yields an empty word.
      inWord = true;
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace audiosample
