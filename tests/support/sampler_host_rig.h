// The test as the sampler's host: starts the real audiosample program from
// beside the test binary with command line "audiosample_1", opens the
// channels under its prefix with the module's own ipc classes, sends
// requests and reads what the sampler writes and logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acquisition/catch_up_reader.h"
#include "audiosample/capture_record.h"
#include "ipc/channels.h"
#include "ipc/protocol.h"
#include "support/child_process.h"

namespace audiosample_test {

// One block as read from the input data channel.
struct InputBlock {
  std::int32_t kind = 0;
  std::int32_t slotIndex = 0;
  bool slotValid = false;  // the slot index and both lengths were within limits
  std::int64_t context = 0;
  std::vector<std::byte> audio;
  std::vector<std::byte> second;
  [[nodiscard]] std::optional<audiosample::CaptureRecord> record() const {
    return audiosample::CaptureRecord::decode(second);
  }
};

struct RigSettings {
  // Extra environment of the sampler (AUDIOSAMPLE_LOG is always set, to a
  // file of the rig's own in the test's work folder).
  std::map<std::string, std::string> environment;
  std::int64_t instanceType = 1;
  // Appended to the command line after a space ("--sink wav:/x").
  std::wstring arguments;
};

class SamplerRig {
 public:
  explicit SamplerRig(RigSettings settings = {});
  ~SamplerRig();
  SamplerRig(const SamplerRig&) = delete;
  SamplerRig& operator=(const SamplerRig&) = delete;

  [[nodiscard]] bool started() const { return sampler_.running(); }
  [[nodiscard]] const std::wstring& prefix() const { return prefix_; }
  [[nodiscard]] const std::filesystem::path& workFolder() const { return workFolder_; }
  [[nodiscard]] ChildProcess& sampler() { return sampler_; }

  // One exchange; nullopt when no answer came within the time limit or the
  // sampler ended first. hostPid 0 means this test process.
  struct Request {
    std::int32_t action = 0;
    std::int64_t context = -1;
    std::int32_t param1 = 0;
    std::int32_t param2 = 0;
    std::uint32_t running = 1;
    std::uint32_t hostPid = 0;
    std::optional<std::uint32_t> uidLow;  // the rig's user id when not given
  };
  [[nodiscard]] std::optional<ipc::ActionResponse> act(const Request& request,
                                                       std::uint32_t timeoutMs = 5'000);
  [[nodiscard]] std::optional<ipc::ActionResponse> bufferQuery(std::int64_t context,
                                                               std::uint32_t timeoutMs = 5'000);
  // The two halves of act(), for an action left in progress meanwhile.
  bool sendAction(const Request& request);
  [[nodiscard]] std::optional<ipc::ActionResponse> awaitAction(std::uint32_t timeoutMs = 5'000);
  // Shorthand: the result byte, or -1 for no answer.
  [[nodiscard]] int result(ipc::Action action, std::int64_t context, std::int32_t param1 = 0);

  // Blocks signalled within the time (or until `count` blocks have come).
  std::vector<InputBlock> readBlocks(std::uint32_t forMs, std::size_t count = 0);
  // The audio blocks of the time as the module's capture thread takes them:
  // a signal that stood for several blocks (the reader woke late) yields
  // all of them, oldest first, from the block's ring of slots.
  // A signal set again after its block was read (an echo) yields nothing.
  std::vector<InputBlock> readBlocksCaughtUp(std::uint32_t forMs, std::size_t count = 0);

  // Writes one output block for the context (the channel is opened on first
  // use and kept), as sendSoundData does.
  bool sendSound(std::int64_t context, const std::vector<std::byte>& data);
  // Sends the pieces one at a time, each after the sampler has logged taking
  // the one before (a block it has not read yet would be overwritten).
  bool sendPieces(std::int64_t context, const std::vector<std::vector<std::byte>>& pieces);

  // The sampler's log lines (without stamp, pid and CR LF) containing text.
  [[nodiscard]] std::vector<std::string> logLines(const std::string& containing = {}) const;
  // Waits until at least `count` lines contain the text (hang guard only).
  bool waitForLog(const std::string& containing, std::size_t count = 1,
                  std::uint32_t guardMs = kGuardMs) const;
  // Waits until the sampler process has ended; false on the guard.
  bool waitForExit(std::uint32_t guardMs = kGuardMs);

  [[nodiscard]] std::uint32_t uid() const { return uid_; }
  [[nodiscard]] const std::filesystem::path& logPath() const { return logPath_; }

 private:
  // Waits for the input block's event until forMs passed or `blocks` holds
  // count (0: no count), and reads the block under its mutex each time.
  void readEachSignal(std::uint32_t forMs, std::size_t count, const std::vector<InputBlock>& blocks,
                      const std::function<void(std::span<const std::byte>)>& read);
  bool send(ipc::ActionRequestChannel& request, const Request& fields);
  std::optional<ipc::ActionResponse> await(ipc::ActionResponseChannel& response,
                                           std::uint32_t timeoutMs);
  std::optional<ipc::ActionResponse> exchange(ipc::ActionRequestChannel& request,
                                              ipc::ActionResponseChannel& response,
                                              const Request& fields, std::uint32_t timeoutMs);

  std::filesystem::path workFolder_;
  std::filesystem::path logPath_;  // a file of this rig's own in the work folder
  ChildProcess sampler_;
  std::wstring prefix_;
  std::uint32_t uid_ = 0;
  std::unique_ptr<ipc::SamplerChannels> channels_;
  std::map<std::int64_t, std::unique_ptr<ipc::OutputTransferChannel>> outputs_;
  std::unique_ptr<acquisition::CatchUpReader> catchUp_;  // made at the first caught-up read
};

// A user id unique to this test process and call, so that settings sections
// of concurrent tests (and earlier runs) never meet.
[[nodiscard]] std::uint32_t uniqueUid();

// The settings file the module writes and the sampler reads.
[[nodiscard]] std::wstring settingsFilePath();
// Writes key=value into the section of the uid (creating folder and file).
bool writeSetting(std::uint32_t uid, const std::string& key, const std::string& value);

// Little-endian 16-bit sample i of an audio area.
[[nodiscard]] std::int16_t sampleAt(const std::vector<std::byte>& audio, std::size_t i);

}  // namespace audiosample_test
