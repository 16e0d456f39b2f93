// The console the tool runs in: its command line as UTF-8 words, Ctrl-C, and
// whether stderr is a terminal (the live meter is drawn only there).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace audiohost {

// The words after the program name, in UTF-8 (Windows: from the wide command
// line, so that any file name comes through).
[[nodiscard]] std::vector<std::string> commandLineWords(int argc, char** argv);

// A file name from the command line, and a path for messages, both UTF-8.
[[nodiscard]] std::filesystem::path pathOf(const std::string& utf8);
[[nodiscard]] std::string textOf(const std::filesystem::path& path);

// Ctrl-C (and on Linux SIGTERM) sets a flag instead of ending the process,
// so a recording can close its file: SIGINT/SIGTERM handlers on Linux, the
// console control handler on Windows.
void installInterruptHandler();
[[nodiscard]] bool interruptRequested();

[[nodiscard]] bool stderrIsTerminal();

// A closed pipe or a file-size limit makes a write fail (and the tool say
// so) instead of ending the process by a signal (SIGPIPE, SIGXFSZ on Linux).
void keepWriteFailuresAsErrors();
// Audio through stdin or stdout: binary mode (Windows; Linux has no other).
void useBinaryMode(std::FILE* stream);

}  // namespace audiohost
