// Under Wine the tests' server is a Linux pulseaudio, started through Wine's
// own way out to the host (__wine_unix_spawnvp in ntdll), with pactl run
// the same way. Wine's PulseAudio driver in every Wine process reads the
// server's address from the Unix environment the process was started with,
// which a Windows program cannot change for its children: so the address is
// fixed for the whole suite (PULSE_SERVER, which the win32 test preset sets
// to a socket in the build folder), and a server listens there only while a
// PulseServer lives. One at a time, across processes: a named mutex.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/pulse_server.h"

namespace pulse_test {
namespace {

// A system call of Wine's ntdll: stdcall, as all of them on i386.
using UnixSpawn = LONG(WINAPI*)(char* const argv[], int wait);

UnixSpawn unixSpawn() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<UnixSpawn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "__wine_unix_spawnvp")));
}

// Runs a Unix program and waits: its exit status, or -1.
int runUnix(std::vector<std::string> words) {
  const UnixSpawn spawn = unixSpawn();
  if (spawn == nullptr) return -1;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return static_cast<int>(spawn(argv.data(), 1));
}

// A Unix shell script with its positional arguments ($0 is the first).
int runScript(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"/bin/sh", "-c", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return runUnix(words);
}

// The Unix path as Wine's Z: drive shows it.
std::wstring windowsPathOf(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return path;
}

// A word that is a Windows path ("C:\\...", "Z:\\..."): its Unix path, as
// Wine maps it; any other word as it is.
std::string unixPathOf(const std::wstring& word);
std::string unixPathOf(const std::string& word) {
  if (word.size() < 3 || word[1] != ':' || (word[2] != '\\' && word[2] != '/')) return word;
  std::wstring wide;
  for (const char c : word) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return unixPathOf(wide);
}
std::string unixPathOf(const std::wstring& wide) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* path = toUnix(wide.c_str());
  if (path == nullptr) return {};
  std::string unix = path;
  HeapFree(GetProcessHeap(), 0, path);
  return unix;
}

std::string environmentValue(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 || length >= 1024) return {};
  std::string text;
  for (DWORD i = 0; i < length; ++i) text.push_back(static_cast<char>(buffer[i]));
  return text;
}

HANDLE takeServerSlot() {
  HANDLE slot = CreateMutexW(nullptr, FALSE, L"acm-test-sound-server");
  if (slot == nullptr) return nullptr;
  const DWORD waited = WaitForSingleObject(slot, 240'000);  // hang guard
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(slot);
    return nullptr;
  }
  return slot;
}

void releaseServerSlot(HANDLE slot) {
  if (slot == nullptr) return;
  ReleaseMutex(slot);
  CloseHandle(slot);
}

// Ends the process $p: SIGTERM, and SIGKILL if it has not ended within 2 s.
#define END_PROCESS_P                                                                              \
  " kill $p; for i in $(seq 200); do kill -0 $p 2>/dev/null || exit 0; sleep 0.01; done; kill -9 " \
  "$p"

// Ends a server an earlier test left behind (it crashed, or was killed).
constexpr const char* kEndServer =
    "p=$(cat \"$0/pid\" 2>/dev/null) || exit 0; rm -f \"$0/pid\";"
    " grep -q pulseaudio /proc/$p/cmdline 2>/dev/null || exit 0;" END_PROCESS_P;
constexpr const char* kEndProcess = "p=$0;" END_PROCESS_P;
#undef END_PROCESS_P

// A file of its own in the temporary folder, named after this process.
std::wstring temporaryFile(const std::wstring& suffix) {
  static int calls = 0;
  wchar_t folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"acm-run-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(++calls) + suffix;
}

}  // namespace

std::string PulseServer::sinkDevice(const std::string& sink) { return sink; }
std::string PulseServer::monitorDevice(const std::string& sink) { return "Monitor of " + sink; }
bool PulseServer::throughWine() { return unixSpawn() != nullptr; }

NoServerReachable::NoServerReachable() : slot_(takeServerSlot()) {}
NoServerReachable::~NoServerReachable() { releaseServerSlot(static_cast<HANDLE>(slot_)); }

PulseServer::PulseServer(const std::vector<std::string>& nullSinks) {
  if (unixSpawn() == nullptr) {
    why_ = "no PulseAudio server on Windows (the tests start one under Wine only)";
    return;
  }
  address_ = environmentValue(L"PULSE_SERVER");
  if (!address_.starts_with("unix:/") || !address_.ends_with("/native")) {
    why_ =
        "PULSE_SERVER does not name the tests' socket (unix:<folder>/native; "
        "the win32 test preset sets it)";
    return;
  }
  const std::string socketPath = address_.substr(5);
  folder_ = socketPath.substr(0, socketPath.size() - 7);
  slot_ = takeServerSlot();
  if (slot_ == nullptr) {
    why_ = "another test's server did not end";
    return;
  }
  runScript(kEndServer, {folder_});
  // Its own runtime, state and configuration folders, as on Linux.
  std::vector<std::string> arguments{
      folder_, kDaemonConfiguration,
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath};
  for (const auto& sink : nullSinks) {
    arguments.push_back("--load=module-null-sink sink_name=" + sink +
                        " rate=44100 channels=2 sink_properties=device.description=" + sink);
  }
  const int started = runScript(
      "mkdir -p \"$0\" && rm -f \"$0/native\" && cd \"$0\" || exit 1;"
      " command -v pulseaudio >/dev/null || exit 127;"
      " mkdir -p \"$0/pulse\" && printf '%s' \"$1\" >\"$0/pulse/daemon.conf\" && shift;"
      " env -u PULSE_SERVER XDG_RUNTIME_DIR=\"$0\" HOME=\"$0\" XDG_CONFIG_HOME=\"$0\""
      " PULSE_RUNTIME_PATH=\"$0\" PULSE_STATE_PATH=\"$0\" pulseaudio --daemonize=no -n"
      " --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error"
      " --realtime=yes --high-priority=yes \"$@\""
      " </dev/null >/dev/null 2>\"$0/server.log\" & echo $! >\"$0/pid\"",
      arguments);
  if (started != 0) {
    why_ = started == 127 ? "pulseaudio cannot be run (Debian package: pulseaudio)"
                          : "the server's folder cannot be made: " + folder_;
    return;
  }
  pid_ = 1;  // the pid is in <folder>/pid
  for (int i = 0; i < 100; ++i) {
    if (runScript("exec pactl --server=\"$0\" info >/dev/null 2>&1", {address_}) == 0) {
      running_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = "pulseaudio did not answer on " + socketPath;
}

PulseServer::~PulseServer() {
  if (pid_ > 0) runScript(kEndServer, {folder_});
  releaseServerSlot(static_cast<HANDLE>(slot_));
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& arguments) const {
  if (!running_) return std::nullopt;
  static int calls = 0;
  const std::string output = folder_ + "/pactl-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++calls) + ".out";
  std::vector<std::string> words{output, "pactl", "--server=" + address_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const int status = runScript("o=$0; \"$@\" >\"$o\" 2>/dev/null", words);
  std::ifstream in(windowsPathOf(output).c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileW(windowsPathOf(output).c_str());
  if (status != 0) return std::nullopt;
  return text.str();
}

std::optional<int> PulseServer::loadNullSink(const std::string& name) const {
  const auto output = pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=44100",
                             "channels=2", "sink_properties=device.description=" + name});
  if (!output) return std::nullopt;
  return std::atoi(output->c_str());
}

int PulseServer::startProgram(const std::vector<std::string>& words,
                              const std::string& output) const {
  if (!running_) return -1;
  std::vector<std::string> arguments{folderFile(output)};
  arguments.insert(arguments.end(), words.begin(), words.end());
  if (runScript("o=$0; \"$@\" </dev/null >\"$o\" 2>/dev/null & echo $! >\"$o.pid\"", arguments) !=
      0) {
    return -1;
  }
  return std::atoi(fileBytes(output + ".pid").c_str());
}

void PulseServer::endProgram(int id) const {
  if (id <= 0) return;
  runScript(
      "kill $0 2>/dev/null || exit 0;"
      " for i in $(seq 200); do kill -0 $0 2>/dev/null || exit 0; sleep 0.01; done; kill -9 $0",
      {std::to_string(id)});
}

void PulseServer::stopFor(std::chrono::milliseconds time) const {
  if (!running_) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(time.count()) / 1000.0);
  runScript("p=$(cat \"$0/pid\") || exit 1; kill -STOP $p; sleep $1; kill -CONT $p",
            {folder_, seconds});
}

std::string PulseServer::folderFile(const std::string& name) const { return folder_ + "/" + name; }

std::uintmax_t PulseServer::fileSize(const std::string& name) const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(windowsPathOf(folderFile(name)).c_str(), GetFileExInfoStandard,
                            &data)) {
    return 0;
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string PulseServer::fileBytes(const std::string& name) const {
  std::ifstream in(windowsPathOf(folderFile(name)).c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PulseServer::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(windowsPathOf(folderFile(name)).c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A Linux program, under Wine: a path on Wine's Z: drive among the words is
// handed over as the Unix path it is.
std::optional<std::string> runProgram(const std::vector<std::string>& words) {
  if (unixSpawn() == nullptr) return std::nullopt;
  const std::wstring outputFile = temporaryFile(L".out");
  if (outputFile.empty()) return std::nullopt;
  std::vector<std::string> arguments{unixPathOf(outputFile)};
  for (const std::string& word : words) arguments.push_back(unixPathOf(word));
  if (arguments[0].empty()) return std::nullopt;
  const int status = runScript("o=$0; \"$@\" >\"$o\"", arguments);
  std::ifstream in(outputFile.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileW(outputFile.c_str());
  if (status != 0) return std::nullopt;
  return text.str();
}

// Started by a shell that writes the program's pid to a file and leaves it
// running.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& words,
                                     const std::string& input, const std::string& output) {
  if (unixSpawn() == nullptr || words.empty()) return;
  const std::wstring pidFile = temporaryFile(L".pid");
  if (pidFile.empty()) return;
  std::vector<std::string> arguments{unixPathOf(input), unixPathOf(output), unixPathOf(pidFile)};
  for (const std::string& word : words) arguments.push_back(unixPathOf(word));
  const int status = runScript(
      "i=$0; o=$1; p=$2; shift 2; command -v \"$1\" >/dev/null || exit 127;"
      " \"$@\" <\"$i\" >\"$o\" 2>/dev/null & echo $! >\"$p\"",
      arguments);
  std::ifstream in(pidFile.c_str());
  int pid = -1;
  in >> pid;
  in.close();
  DeleteFileW(pidFile.c_str());
  if (status == 0 && pid > 0) pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) runScript(kEndProcess, {std::to_string(pid_)});
}

}  // namespace pulse_test
