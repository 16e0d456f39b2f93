/*
 * Runs a program from the test executable's folder with CreateProcessW and waits for it up to 60
 * s, its output and errors going to two files. Windows takes one command line and one environment
 * block instead of arrays, so quoted() and environmentBlock() build these from the argument and
 * variable lists. The files are read after the process has ended or been told to, and the text
 * results lose their carriage returns while rawOut keeps the bytes.
 */
#include <windows.h>

#include <filesystem>

#include "platform/text/wide_text.h"
#include "tool_run.h"

namespace audiohost_test {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so 2 become 5. Before other characters they stay as they are.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled to keep it from being escaped.
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::wstring block;
  for (const auto& entry : extra) block += platform::fromUtf8(entry) + L'\0';
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* at = current; *at != L'\0'; at += wcslen(at) + 1) {
    const std::wstring text = at;
    // The search starts at 1 because Windows keeps entries whose name begins with an equals sign,
    // such as =C: for a drive's current folder.
    const std::wstring name = text.substr(0, text.find(L'=', 1));
    bool overridden = false;
    for (const auto& entry : extra) {
      // Variable names on Windows ignore case, so Path and PATH are the same one.
      overridden |=
          _wcsnicmp(platform::fromUtf8(entry).c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
    }
    if (!overridden) block += text + L'\0';
  }
  FreeEnvironmentStringsW(current);
  // Each entry ends with a null, and one more null ends the block.
  return block + L'\0';
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

HANDLE inheritableFile(const std::filesystem::path& path) {
  // TRUE makes the handle inheritable; without it the child could not write to the file.
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolResult runProgramBeside(const std::string& stem, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  const std::filesystem::path program = programBeside(stem);
  ToolResult result;
  static int runs = 0;
  const auto folder =
      freshFolder("run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs));
  const auto outPath = folder / "out";
  const auto errPath = folder / "err";
  std::wstring commandLine = quoted(program.wstring());
  for (const auto& argument : arguments) commandLine += L" " + quoted(platform::fromUtf8(argument));
  std::wstring block = environmentBlock(environment);
  HANDLE out = inheritableFile(outPath);
  HANDLE err = inheritableFile(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  const BOOL started =
      CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
  // The child has its own copies of these handles, so ours are closed whether or not it started.
  CloseHandle(out);
  CloseHandle(err);
  if (started) {
    if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result.status = static_cast<int>(code);
    } else {
      // The status stays at -1, which marks a run that was stopped.
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Text-mode output: the tool's CR LF line ends read as LF, as on Linux.
  result.rawOut = readFile(outPath);
  result.out = withoutCarriageReturns(result.rawOut);
  result.err = withoutCarriageReturns(readFile(errPath));
  // The tool's sampler may hold the files for a moment after the tool has
  // ended; a leftover folder is emptied by the next run of the same name.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace audiohost_test
