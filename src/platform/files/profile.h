// Writing one key of a Windows INI file ("private profile"), shaped after
// WritePrivateProfileStringA, made safe against crashes and concurrent writers.
//
// Windows hands the change to WritePrivateProfileStringA itself; Linux has its
// own writer that produces the same bytes for the same calls (CR LF line ends,
// "key=value" without spaces, no blank lines, section and key names matched
// without regard to ASCII case, other lines kept in order).
//
// Every write takes an exclusive lock on "<file>.lock" beside the file (so
// threads and processes never lose each other's keys), applies the change to
// a copy "<file>.tmp" in the same folder, flushes it to disk and renames it
// over the file: a writer killed at any moment leaves the old file or the new
// one, never a torn one. A new file is private to the user (mode 0600 on
// Linux; the folder's inherited ACL on Windows).
//
// On Linux a symbolic link at the file is followed, as the Windows function
// follows it: the copy and the rename happen beside its target, so the link
// stays. A dangling link, a link into another user's folder, and anything at
// the file or at its lock that is not a regular file (a FIFO, a folder) are
// refused without waiting; the lock file's own link is never followed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ProfileWriteResult {
  enum class Status {
    ok,       // the key holds the value now (also when it already did)
    refused,  // the texts would break the file's format; nothing was touched
    failed,   // the system refused; the file is as it was before the call
  };
  Status status = Status::ok;
  std::wstring error;  // what went wrong, for the log; empty on success

  [[nodiscard]] bool ok() const { return status == Status::ok; }
};

// Sets key=value in [section] of the INI file at path, creating the file, the
// section or the key as needed; the folder must exist. The texts are 8-bit
// (the ANSI code page on Windows, UTF-8 on Linux).
[[nodiscard]] ProfileWriteResult writePrivateProfileString(std::string_view section,
                                                           std::string_view key,
                                                           std::string_view value,
                                                           const std::wstring& path);

// Why writePrivateProfileString refuses these texts, or null if it takes them.
// Refused: empty section or key; NUL anywhere; line breaks anywhere; ']' in a
// section; '[', ']' or '=' in a key, or a key starting with ';' (a comment);
// leading or trailing white space in any of the three (the file's readers trim
// it, so the key would not read back as written, and WritePrivateProfileStringA
// would add a second copy of such a key on every call).
[[nodiscard]] inline const wchar_t* profileEntryProblem(std::string_view section,
                                                        std::string_view key,
                                                        std::string_view value) {
  // The INI reader's white space: tab to carriage return, ^Z and space.
  const auto isSpace = [](char c) { return (c >= '\t' && c <= '\r') || c == '\x1a' || c == ' '; };
  const auto padded = [&](std::string_view text) {
    return !text.empty() && (isSpace(text.front()) || isSpace(text.back()));
  };
  const auto breaksLine = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  if (section.empty()) return L"empty section name";
  if (key.empty()) return L"empty key";
  if (breaksLine(section) || breaksLine(key) || breaksLine(value)) {
    return L"line break or NUL in section, key or value";
  }
  if (section.find(']') != std::string_view::npos) return L"']' in section name";
  if (key.find_first_of("[]=") != std::string_view::npos) return L"'[', ']' or '=' in key";
  if (key.front() == ';') return L"key starts with ';'";
  if (padded(section) || padded(key) || padded(value)) {
    return L"leading or trailing white space in section, key or value";
  }
  return nullptr;
}

}  // namespace platform
