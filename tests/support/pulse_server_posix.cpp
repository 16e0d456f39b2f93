/*
 * Runs a private pulseaudio for a test, points this process at it through PULSE_SERVER, and starts
 * helper programs beside it. The PulseServer constructor makes a temporary folder, starts the
 * server with its socket inside and polls that socket. Only when it answers is PULSE_SERVER
 * changed and running_ set, and pactl and startProgram do nothing without running_. The destructor
 * puts the variable back, ends the server and then removes the folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/pulse_server.h"

extern char** environ;

namespace pulse_test {
namespace {

// The result points into the strings of words, so words must outlive it and stay unchanged while
// it is in use. The closing null marks the end for posix_spawnp.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Connects instead of looking for the file, since a socket file can exist while nobody listens on
// it.
bool socketAnswers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array is copied into a zeroed struct, so the path keeps its closing
  // null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// SIGTERM, and SIGKILL if it has not ended within 2 s; reaped.
void endChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  // 200 polls of 10 ms make up the 2 s. waitpid gives 0 only while the child still runs, and the
  // poll that sees it ended also reaps it.
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the loop has reaped the child, this call gives -1 instead of 0, so SIGKILL goes only to a
  // child that is still running.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Starts words in the background with its input and output from and to
// the files named; -1 when it could not start.
pid_t spawnRedirected(const std::vector<std::string>& words, const std::string& input,
                      const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 and 1 are opened in the child, not here; standard error is inherited. The output
  // file is created or emptied.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The spawn call wants char* and not const char*, so argv points into a copy of the caller's
  // words.
  std::vector<std::string> copy = words;
  std::vector<char*> argv = argvOf(copy);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace

// Gives the program's standard output, or nothing if it could not start, was ended by a signal or
// exited with a status other than 0.
std::optional<std::string> runProgram(const std::vector<std::string>& words) {
  int pipeEnds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the started program. The duplicate made on
  // descriptor 1 does not carry the flag, so standard output survives the exec.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  std::vector<std::string> copy = words;
  std::vector<char*> argv = argvOf(copy);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting: a program that fills the pipe would block and never exit if
  // it were waited for first. The end comes only once no write end is open, so this process must
  // have closed its own by now.
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& words,
                                     const std::string& input, const std::string& output)
    : pid_(spawnRedirected(words, input, output)) {}

BackgroundProgram::~BackgroundProgram() {
  // A failed start leaves -1 here, and kill with -1 would signal every process this user may
  // signal.
  if (pid_ > 0) endChild(pid_);
}

PulseServer::PulseServer(const std::vector<std::string>& nullSinks) {
  // A short folder: a unix socket path holds at most 107 bytes.
  char folder[] = "/tmp/acm-pulse-XXXXXX";
  // mkdtemp replaces the X's in place, so folder has to be a writable array.
  if (::mkdtemp(folder) == nullptr) {
    why_ = "cannot make a runtime folder";
    return;
  }
  folder_ = folder;
  const std::string socketPath = folder_ + "/native";
  address_ = "unix:" + socketPath;

  std::vector<std::string> words{
      "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
      "--log-target=stderr", "--log-level=error",
      // On time on a loaded machine: real-time scheduling where the user
      // may have it (daemon.conf below has the larger fragments).
      "--realtime=yes", "--high-priority=yes",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath};
  // Each sink is one argument, spaces included: acm_first gives "--load=module-null-sink
  // sink_name=acm_first rate=44100 channels=2".
  for (const auto& sink : nullSinks) {
    words.push_back("--load=module-null-sink sink_name=" + sink + " rate=44100 channels=2");
  }
  // Its own runtime, state and configuration folders: nothing of a desktop
  // session is touched or used.
  std::filesystem::create_directories(folder_ + "/pulse");
  std::ofstream(folder_ + "/pulse/daemon.conf") << kDaemonConfiguration;
  std::vector<std::string> environment{
      "XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_, "XDG_CONFIG_HOME=" + folder_,
      "PULSE_RUNTIME_PATH=" + folder_, "PULSE_STATE_PATH=" + folder_};
  // Inherited entries for the names set above are left out, so each has one value. The PULSE_
  // prefix also drops an outer PULSE_SERVER.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_RUNTIME_DIR=", 0) == 0 || text.rfind("HOME=", 0) == 0 ||
        text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("PULSE_", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  std::vector<char*> argv = argvOf(words);
  std::vector<char*> envp = argvOf(environment);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    why_ = "pulseaudio cannot be run (Debian package: pulseaudio)";
    return;
  }
  pid_ = pid;
  // Waits up to 500 times 10 ms, about 5 s, and gives up early if the server exits.
  for (int i = 0; i < 500 && !socketAnswers(socketPath); ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The server is already reaped, so the destructor must not signal this pid.
      pid_ = -1;
      why_ = "pulseaudio exited at start (is the pulseaudio package installed?)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ stays set on this failure, so the destructor still ends the server.
  if (!socketAnswers(socketPath)) {
    why_ = "pulseaudio did not open its socket";
    return;
  }
  // An unset variable leaves previousAddress_ empty, which tells the destructor to unset it again
  // instead of restoring a value.
  if (const char* previous = std::getenv("PULSE_SERVER")) previousAddress_ = previous;
  ::setenv("PULSE_SERVER", address_.c_str(), 1);
  running_ = true;
}

PulseServer::~PulseServer() {
  if (running_) {
    if (previousAddress_) {
      ::setenv("PULSE_SERVER", previousAddress_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
  // The server ends before its folder is removed, so it cannot write there during the removal.
  endProgram(pid_);
  if (!folder_.empty()) {
    // With an error code remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& arguments) const {
  if (!running_) return std::nullopt;
  std::vector<std::string> words{"pactl", "--server=" + address_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return runProgram(words);
}

std::optional<int> PulseServer::loadNullSink(const std::string& name) const {
  const auto output =
      pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=44100", "channels=2"});
  if (!output) return std::nullopt;
  // pactl prints the new module's index, and atoi stops at the line's end: "27\n" gives 27.
  return std::atoi(output->c_str());
}

int PulseServer::startProgram(const std::vector<std::string>& words,
                              const std::string& output) const {
  if (!running_) return -1;
  // The output name is relative to folder_, so the file goes when the server does.
  return static_cast<int>(spawnRedirected(words, "/dev/null", folderFile(output)));
}

void PulseServer::endProgram(int id) const {
  if (id > 0) endChild(id);
}

// Blocks the caller for the whole time. SIGSTOP cannot be caught, so the server stands still until
// SIGCONT.
void PulseServer::stopFor(std::chrono::milliseconds time) const {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  std::this_thread::sleep_for(time);
  ::kill(pid_, SIGCONT);
}

std::string PulseServer::folderFile(const std::string& name) const { return folder_ + "/" + name; }

// A missing file gives 0, the same as an empty one.
std::uintmax_t PulseServer::fileSize(const std::string& name) const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(folderFile(name), error);
  return error ? 0 : size;
}

std::string PulseServer::fileBytes(const std::string& name) const {
  std::ifstream in(folderFile(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PulseServer::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(folderFile(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string PulseServer::sinkDevice(const std::string& sink) { return sink; }
// PulseAudio's name for the source that records what a sink plays: acm_first gives
// acm_first.monitor.
std::string PulseServer::monitorDevice(const std::string& sink) { return sink + ".monitor"; }
bool PulseServer::throughWine() { return false; }

NoServerReachable::NoServerReachable() = default;
NoServerReachable::~NoServerReachable() = default;

}  // namespace pulse_test
