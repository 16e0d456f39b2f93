// Helpers shared by the ipc tests: unique object names, the peer program and
// waiting on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/named_objects.h"
#include "support/child_process.h"

namespace ipc_test {

// A name no other test process uses: tag, this process's id and a counter.
[[nodiscard]] std::wstring uniqueName(std::wstring_view tag);

// The ipc_peer program built beside the test binary.
[[nodiscard]] std::wstring peerPath();
// The folder holding the test binary.
[[nodiscard]] std::wstring binaryFolder();

// A running peer; one still running when this goes is killed and awaited,
// so that no test leaves a peer behind.
using Peer = test_support::ChildProcess;

// Starts ipc_peer with command line "ipc_peer " + arguments (words separated
// by single spaces; the peer joins its arguments back the same way).
[[nodiscard]] std::optional<Peer> launchPeer(std::wstring_view arguments,
                                             const std::wstring& currentDirectory = {});

// Kills a peer and waits until its handle says it has ended.
void killPeer(Peer& peer);

// This process's environment as NAME=value entries in UTF-8, every entry as
// the system holds it (a name may appear twice).
[[nodiscard]] std::vector<std::string> environmentEntries();

using test_support::kGuardMs;

// Milliseconds elapsed since `start` on the tick counter.
[[nodiscard]] std::uint32_t elapsedSince(std::uint32_t start);

}  // namespace ipc_test
