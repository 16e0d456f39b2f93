// The naming rule: every name the service and its sampler must agree on.
#include "ipc/channel_names.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

// A type of one digit is followed directly by the process id, so 1 and 900 give
// "audiosample_1900". Longer types, and negative ones because of their sign, get an underscore
// first, so 11 and 5 give "audiosample_11_5".
TEST(ChannelNames, PrefixIsCommandLineAndProcessId) {
  struct Case {
    std::int64_t type;
    std::uint32_t pid;
    const wchar_t* commandLine;
    const wchar_t* prefix;
  };
  for (const Case c : {Case{1, 900, L"audiosample_1", L"audiosample_1900"},
                       Case{0, 7, L"audiosample_0", L"audiosample_07"},
                       Case{9, 15, L"audiosample_9", L"audiosample_915"},
                       Case{11, 5, L"audiosample_11", L"audiosample_11_5"},
                       Case{-3, 4294967295u, L"audiosample_-3", L"audiosample_-3_4294967295"},
                       Case{INT64_MIN, 1, L"audiosample_-9223372036854775808",
                            L"audiosample_-9223372036854775808_1"}}) {
    EXPECT_EQ(ipc::samplerCommandLine(c.type), c.commandLine);
    EXPECT_EQ(ipc::instancePrefix(ipc::samplerCommandLine(c.type), c.pid), c.prefix);
  }
}

TEST(ChannelNames, NoTwoInstancesShareAPrefix) {
  // Types 1 and 11 with process ids 15 and 5 once both gave "audiosample_115".
  std::set<std::wstring> prefixes;
  // Counts the pairs tried, 9 types by 6 ids or 54. The set drops duplicates, so a single clash
  // leaves it smaller than this.
  std::size_t made = 0;
  // Picked to clash if simply run together: 1 with 1115, 11 with 115 and 111 with 15 would all end
  // in 11115.
  for (const std::int64_t type : {-11, -1, 0, 1, 9, 10, 11, 19, 111}) {
    for (const std::uint32_t pid : {1u, 5u, 11u, 15u, 115u, 1115u}) {
      prefixes.insert(ipc::instancePrefix(ipc::samplerCommandLine(type), pid));
      ++made;
    }
  }
  EXPECT_EQ(prefixes.size(), made);
}

// Event and mutex names are built from the finished block name, so both sides need only agree on
// that. The suffixes also keep the objects apart: on Linux an event cannot take a name that a
// memory block holds.
TEST(ChannelNames, BlockEventAndMutexNames) {
  const std::wstring prefix = L"audiosample_1900";
  const std::wstring request = ipc::blockName(prefix, ipc::kActionRequestKind);
  EXPECT_EQ(request, L"audiosample_1900AUDIO_SAMPLE_ACTION_REQUEST");
  EXPECT_EQ(ipc::eventName(request), L"audiosample_1900AUDIO_SAMPLE_ACTION_REQUESTSignal");
  const std::wstring output = ipc::outputChannelBlockName(prefix, 7);
  EXPECT_EQ(output, L"audiosample_1900AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id7");
  EXPECT_EQ(ipc::eventName(output), L"audiosample_1900AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id7Signal");
  EXPECT_EQ(ipc::mutexName(output), L"audiosample_1900AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id7Lock");
}

TEST(ChannelNames, EmptyPrefixGivesBareKindWords) {
  EXPECT_EQ(ipc::blockName(L"", ipc::kActionResponseKind), L"AUDIO_SAMPLE_ACTION_RESPONSE_RSP");
  EXPECT_EQ(ipc::blockName(L"", ipc::kBufferRequestKind), L"AUDIO_BUFFER_REQUEST");
  EXPECT_EQ(ipc::blockName(L"", ipc::kBufferResponseKind), L"AUDIO_BUFFER_RESPONSE_RSP");
  // This name begins with the whole action request name, so the two differ only by their ending.
  EXPECT_EQ(ipc::blockName(L"", ipc::kInputDataKind), L"AUDIO_SAMPLE_ACTION_REQUEST_INPUT_DATA");
  EXPECT_EQ(ipc::outputChannelBlockName(L"", 0), L"AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id0");
}

TEST(ChannelNames, ContextNumbersAreSignedDecimal) {
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", -5), L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id-5");
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", INT64_MAX),
            L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id9223372036854775807");
  // The lowest value has no positive counterpart in 64 bits, so negating it to print the digits
  // would overflow.
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", INT64_MIN),
            L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id-9223372036854775808");
}

}  // namespace
