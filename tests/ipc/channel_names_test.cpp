// The naming rule: every name the service and its sampler must agree on.
#include "ipc/channel_names.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The type and the process id are joined with no separator, so 1 and 900 read as 1900. A separator
// on one side only would leave the two processes waiting on different names.
TEST(ChannelNames, PrefixIsCommandLineAndProcessId) {
  struct Case {
    std::int64_t type;
    std::uint32_t pid;
    const wchar_t* commandLine;
    const wchar_t* prefix;
  };
  // The edges of both number types: the largest process id must print as unsigned, not as -1, and
  // INT64_MIN has no positive counterpart in 64 bits, so code that negates before printing would
  // overflow.
  for (const Case c : {Case{1, 900, L"audiosample_1", L"audiosample_1900"},
                       Case{0, 7, L"audiosample_0", L"audiosample_07"},
                       Case{-3, 4294967295u, L"audiosample_-3", L"audiosample_-34294967295"},
                       Case{INT64_MIN, 1, L"audiosample_-9223372036854775808",
                            L"audiosample_-92233720368547758081"}}) {
    EXPECT_EQ(ipc::samplerCommandLine(c.type), c.commandLine);
    EXPECT_EQ(ipc::instancePrefix(ipc::samplerCommandLine(c.type), c.pid), c.prefix);
  }
}

// Names are built in two steps: prefix and kind word give the block name, then the event and mutex
// names add their suffix to that finished name. An output channel puts its context number before
// the suffix, so different contexts get separate events and locks.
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

// An empty prefix adds nothing in front, not even a separator. The input data name begins with the
// whole action request name, so names have to be compared in full, not by their beginning.
TEST(ChannelNames, EmptyPrefixGivesBareKindWords) {
  EXPECT_EQ(ipc::blockName(L"", ipc::kActionResponseKind), L"AUDIO_SAMPLE_ACTION_RESPONSE_RSP");
  EXPECT_EQ(ipc::blockName(L"", ipc::kBufferRequestKind), L"AUDIO_BUFFER_REQUEST");
  EXPECT_EQ(ipc::blockName(L"", ipc::kBufferResponseKind), L"AUDIO_BUFFER_RESPONSE_RSP");
  EXPECT_EQ(ipc::blockName(L"", ipc::kInputDataKind), L"AUDIO_SAMPLE_ACTION_REQUEST_INPUT_DATA");
  EXPECT_EQ(ipc::outputChannelBlockName(L"", 0), L"AUDIO_OUTPUT_DATA_TRANS_CHANNEL_id0");
}

// The sign stays in the name, so -5 and 5 name different channels; the two extremes must print
// without being cut or wrapped.
TEST(ChannelNames, ContextNumbersAreSignedDecimal) {
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", -5), L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id-5");
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", INT64_MAX),
            L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id9223372036854775807");
  EXPECT_EQ(ipc::outputChannelBlockName(L"p", INT64_MIN),
            L"pAUDIO_OUTPUT_DATA_TRANS_CHANNEL_id-9223372036854775808");
}

}  // namespace
