/*
 * Starts a program from the test executable's folder with posix_spawn, sends its output and errors
 * to two files and polls for its end. runProgramBeside does this in one blocking call, inside a
 * temporary folder that it removes once the files are read. spawnTool and waitForTool split the
 * start from the wait, so a test can run a second tool meanwhile. A pid from spawnTool should be
 * waited for once, as the wait also reaps the child.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tool_run.h"
#include "tool_spawn_posix.h"

extern char** environ;

namespace audiohost_test {
namespace {

// The pointers lead into the strings themselves, so the words must outlive the result and stay
// unchanged. The null ends the array for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool overridden = false;
    // The equals sign is part of the comparison: an extra A=1 replaces an inherited A=0 but leaves
    // AB=2 alone.
    for (const auto& extra : environment) overridden |= extra.rfind(name + "=", 0) == 0;
    if (!overridden) variables.push_back(text);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = pointersTo(words);
  std::vector<char*> envp = pointersTo(variables);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, 0 on success, and takes argv[0] as a path without
  // searching PATH.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

}  // namespace

pid_t spawnTool(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  return spawnProgram(toolPath(), arguments, environment, out, err);
}

int waitForTool(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // After the kill, a wait without WNOHANG reaps the child, so no zombie is left.
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolResult runProgramBeside(const std::string& stem, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  // A writable array, because mkdtemp puts the real name over the X characters.
  char folder[] = "/tmp/audiohost-run-XXXXXX";
  ToolResult result;
  if (::mkdtemp(folder) == nullptr) return result;
  const std::filesystem::path out = std::filesystem::path(folder) / "out";
  const std::filesystem::path err = std::filesystem::path(folder) / "err";
  const pid_t pid = spawnProgram(programBeside(stem), arguments, environment, out, err);
  if (pid > 0) result.status = waitForTool(pid, std::chrono::seconds(60));
  result.out = readFile(out);
  result.rawOut = result.out;
  result.err = readFile(err);
  std::filesystem::remove_all(folder);
  return result;
}

}  // namespace audiohost_test
