// The sampler's own readers, compiled in: the settings file reader, the
// fault list, the instance type and the command line split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/append_file.h"
#include "platform/process/process_info.h"
#include "support/child_process.h"

#include "host_system.h"
#include "ipc/protocol.h"
#include "options.h"
#include "platform/text/wide_text.h"
#include "sampler_log.h"
#include "settings.h"
#include "tone.h"

namespace {

using audiosample::AudioSettings;
using audiosample::IniFile;

// Sample for sample the sine the sampler always made (within one step of
// rounding), both channels alike, and continuous across blocks: after a
// minute of blocks the phase is where the sine's own would be.
TEST(ToneBlock, IsTheSineOfItsFrequencyFromBlockToBlock) {
  constexpr std::size_t kFrames = 441;  // 10 ms at 44,100 Hz
  constexpr int kBlocks = 6000;
  for (const double hertz : {300.0, 1000.0, 2200.0}) {
    SCOPED_TRACE(hertz);
    // Phase advance per frame in radians, about 0.0427 at 300 Hz.
    const double step = 2 * std::numbers::pi * hertz / 44100.0;
    double phase = 0;
    std::vector<std::byte> block(kFrames * 4);
    int worst = 0;
    std::int16_t peak = 0;
    for (int b = 0; b < kBlocks; ++b) {
      // Worked out from the block number alone, so it gathers no error from earlier blocks, while
      // phase is carried through all 6,000 calls. The remainder compares them around the circle: a
      // phase just under a full turn counts as close to zero.
      const double exactStart =
          std::fmod(b * static_cast<double>(kFrames) * step, 2 * std::numbers::pi);
      ASSERT_NEAR(std::remainder(phase - exactStart, 2 * std::numbers::pi), 0.0, 1e-9) << b;
      audiosample::writeToneBlock(block, step, phase);
      for (std::size_t k = 0; k < kFrames; ++k) {
        // A frame is four bytes, left sample then right, each with its low byte first.
        const auto left =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(block[k * 4]) |
                                      static_cast<std::uint16_t>(block[k * 4 + 1]) << 8);
        const auto right =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(block[k * 4 + 2]) |
                                      static_cast<std::uint16_t>(block[k * 4 + 3]) << 8);
        ASSERT_EQ(left, right);
        const long exact =
            std::lround(16384.0 * std::sin(exactStart + static_cast<double>(k) * step));
        worst = std::max(worst, static_cast<int>(std::abs(left - exact)));
        peak = std::max(peak, left);
      }
    }
    EXPECT_LE(worst, 1);
    // At 300 Hz a cycle is 147 frames and the crest falls at frame 36.75, so the nearest sample
    // lies a quarter frame away and comes to 16,383. The higher bound catches a sample beyond the
    // amplitude.
    EXPECT_GE(peak, 16383);  // half full scale
    EXPECT_LE(peak, 16384);
  }
}

// The null device is a log that keeps nothing: open, and every line goes
// out without an error. Other paths that are no regular file stay refused.
TEST(SamplerLogFile, TheNullDeviceIsALogThatKeepsNothing) {
  audiosample::SamplerLog log;
  ASSERT_TRUE(log.open(platform::kNullDevicePath));
  // Enough lines to pass the size check that the log makes every 64 lines, so the device meets
  // that path too.
  for (int line = 0; line < 200; ++line) log.write("a line that goes nowhere");
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("sampler-log-null-" + std::to_string(platform::currentProcessId()));
  std::filesystem::create_directories(folder);
  audiosample::SamplerLog refused;
  EXPECT_FALSE(refused.open(folder.wstring()));  // a folder
  std::filesystem::remove_all(folder);
}

TEST(SettingsReader, ReadsTheFileAsTheWindowsProfileReaderWould) {
  struct Case {
    const char* name;
    std::string text;
    // The four values are input volume, input mute, output volume and output mute. Whatever a text
    // does not set must come out as the default: 100, false, 100, false.
    AudioSettings expected;
  };
  // Each text is read for section 77 only. Volumes are held to 0 to 100, so 150 gives 100 and -5
  // gives 0, and a mute of 7 or 1x counts as on. The garbage case starts with a zero byte, so its
  // length of 31 is given explicitly and must be counted again if the text changes.
  const Case cases[] = {
      {"written by the module",
       "[77]\r\nInputVoiceValue=50\r\nInPutMute=1\r\nOutPutVoiceValue=25\r\nOutPutMute=0\r\n",
       {50, true, 25, false}},
      {"case, spaces, LF, comments",
       "; note\n [ 77 ] \n inputvoicevalue = 40 \n;InPutMute=1\nOUTPUTMUTE=7\n",
       {40, false, 100, true}},
      {"first of duplicate keys wins; other sections ignored",
       "[78]\nInputVoiceValue=10\n[77]\nInputVoiceValue=60\nInputVoiceValue=70\n",
       {60, false, 100, false}},
      {"clamped and leading numbers",
       "[77]\nInputVoiceValue=150\nOutPutVoiceValue=-5\nInPutMute=1x\n",
       {100, true, 0, false}},
      {"not numbers keep defaults",
       "[77]\nInputVoiceValue=loud\nInPutMute=\nOutPutVoiceValue\n",
       {100, false, 100, false}},
      {"broken header and keys before any section",
       "InputVoiceValue=1\n[77\nInputVoiceValue=2\n[77]\n=3\nInputVoiceValue=30\n",
       {30, false, 100, false}},
      // Found by fuzzing: the module's writer keeps a UTF-8 mark at the
      // start, and the first section behind it must still be found.
      {"UTF-8 mark before the first section",
       "\xEF\xBB\xBF[77]\r\nInputVoiceValue=45\r\n",
       {45, false, 100, false}},
      // Found by fuzzing: a header's name ends at its last ']', as the
      // module's writer takes it, or a key written to [77] is not read back.
      {"a header with two ']'",
       "[77]]\r\nInputVoiceValue=5\r\n[77]\r\nInputVoiceValue=60\r\n",
       {60, false, 100, false}},
      {"binary garbage lines",
       std::string("\0\xff\x01\n[77]\nInputVoiceValue=20\n\xfe\x80=", 31),
       {20, false, 100, false}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto file = IniFile::parse(test.text);
    ASSERT_TRUE(file);
    EXPECT_EQ(audiosample::settingsFrom(*file, "77"), test.expected);
  }
  // Size is what makes the parser refuse a text here: one byte over the maximum yields no file at
  // all, whereas the broken lines above are only skipped.
  EXPECT_FALSE(IniFile::parse(std::string(IniFile::kMaximumSize + 1, ' ')));
}

TEST(SettingsReader, SectionIsFoundFromTheLowBitsOfTheUserId) {
  // The lookup gets only 32 bits, while section names hold whole signed numbers. -5 ends in
  // 0xFFFFFFFB and 4294967296 ends in zero, so both are found by those bits. A name that is no
  // number matches nothing, and an id without a section gives an empty name.
  const auto file = IniFile::parse("[-5]\na=1\n[4294967296]\nb=1\n[12]\nc=1\n[abc]\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sectionForUidLow(12), "12");
  EXPECT_EQ(file->sectionForUidLow(0xFFFF'FFFBu), "-5");  // uid -5
  EXPECT_EQ(file->sectionForUidLow(0), "4294967296");     // uid 2^32
  EXPECT_EQ(file->sectionForUidLow(99), "");
  // The exact unsigned text wins over another id with the same low bits.
  const auto both = IniFile::parse("[-5]\n[4294967291]\n");
  ASSERT_TRUE(both);
  // 4294967291 is 0xFFFFFFFB written as unsigned, so both sections fit the bits, and the exact one
  // must win although -5 comes first in the file.
  EXPECT_EQ(both->sectionForUidLow(0xFFFF'FFFBu), "4294967291");
}

TEST(SamplerOptions, InstanceTypeComesFromTheFirstWord) {
  // The folder is cut off at either kind of slash and an .exe ending is dropped in any case. What
  // follows the underscore must then be a number to its end, which rules out 1x, an empty rest and
  // a value too large for 64 bits.
  const std::pair<std::wstring, std::optional<std::int64_t>> cases[] = {
      {L"audiosample_1", 1},
      {L"audiosample_0", 0},
      {L"audiosample_-7", -7},
      {L"C:\\Client/audiosample_12.EXE", 12},
      {L"/opt/x/audiosample_3", 3},
      {L"audiosample_", std::nullopt},
      {L"audiosample_1x", std::nullopt},
      {L"audiosample", std::nullopt},
      {L"audiosample_99999999999999999999", std::nullopt},
  };
  for (const auto& [word, type] : cases) {
    EXPECT_EQ(audiosample::instanceTypeFromCommandWord(word), type);
  }
}

TEST(SamplerOptions, PrefixKeepsTheFirstWordAsWritten) {
  std::string error;
  const auto environment = [](const wchar_t*) { return std::optional<std::wstring>(); };
  // The number is parsed as 1, but the stem keeps the padded 01: a stem rebuilt from the number
  // would differ from the word the program was started with.
  const auto zeroPadded = audiosample::parseOptions({L"/x/audiosample_01.exe"}, environment, error);
  ASSERT_TRUE(zeroPadded) << error;
  EXPECT_EQ(zeroPadded->instanceType, 1);
  EXPECT_EQ(zeroPadded->prefixStem, L"audiosample_01");
  // Here the first word holds no type, so the option supplies it and the stem is built from the
  // number. With neither, as in the last check, parsing fails.
  const auto byOption =
      audiosample::parseOptions({L"sampler", L"--type", L"-2"}, environment, error);
  ASSERT_TRUE(byOption) << error;
  EXPECT_EQ(byOption->prefixStem, L"audiosample_-2");
  EXPECT_FALSE(audiosample::parseOptions({L"sampler"}, environment, error));
}

TEST(SamplerOptions, LaunchTokenIsTakenOnlyWhenReadable) {
  // Only sixteen lower-case hex digits are read as a token. Everything else gives 0, the same as
  // an unset variable, so 0 cannot serve as a real token.
  for (const auto& [value, token] :
       std::initializer_list<std::pair<std::optional<std::wstring>, std::uint64_t>>{
           {std::nullopt, 0},
           {L"00000000000000ff", 0xFF},
           {L"fedcba9876543210", 0xFEDCBA9876543210u},
           {L"0000000000000000", 0},
           {L"FEDCBA9876543210", 0},
           {L"fedcba987654321", 0},
           {L"fedcba98765432100", 0},
           {L"", 0}}) {
    const std::optional<std::wstring>& set = value;  // clang 14 captures no binding
    // Answers for this one variable and leaves all others unset, so the real environment cannot
    // affect the result.
    const auto environment = [&](const wchar_t* name) {
      return std::wstring_view(name) == ipc::kHostRecordsVariable ? set : std::nullopt;
    };
    std::string error;
    const auto options = audiosample::parseOptions({L"audiosample_1"}, environment, error);
    ASSERT_TRUE(options) << error;  // a token it cannot read never stops the sampler
    EXPECT_EQ(options->launchToken, token) << platform::toUtf8(value.value_or(L"(unset)"));
  }
  // Formatting pads to sixteen digits, because the parser refuses anything shorter; the last check
  // takes a value through both.
  EXPECT_EQ(ipc::formatLaunchToken(0xFEDCBA9876543210u), L"fedcba9876543210");
  EXPECT_EQ(ipc::formatLaunchToken(1), L"0000000000000001");
  EXPECT_EQ(ipc::parseLaunchToken(ipc::formatLaunchToken(0x0123456789ABCDEFu)),
            0x0123456789ABCDEFu);
}

TEST(SamplerOptions, FaultListsAreReadStrictly) {
  std::string error;
  const auto faults = audiosample::parseFaults(
      "exit-after-actions=3,answer-late-ms=20,malformed=slot16+kind7,exit-on-action=-2", error);
  ASSERT_TRUE(faults) << error;
  EXPECT_EQ(faults->exitAfterActions, 3u);
  EXPECT_EQ(faults->answerLateMs, 20u);
  EXPECT_EQ(faults->exitOnAction, -2);
  EXPECT_EQ(faults->malformed.size(), 2u);
  // One bad entry refuses the whole list: a missing or empty value, a negative count, trailing
  // text or an unknown name. Slot 16 was accepted above and 17 is not, which pins the upper limit.
  for (const char* bad : {"exit-after-actions", "exit-after-actions=-1", "malformed=",
                          "malformed=slot17", "crash-after-actions=1x", "whatever=1"}) {
    EXPECT_FALSE(audiosample::parseFaults(bad, error)) << bad;
  }
}

TEST(SamplerOptions, CommandLineSplitsAtSpacesKeepingQuotedWords) {
  using Words = std::vector<std::wstring>;
  EXPECT_EQ(audiosample::splitCommandLine(L"audiosample_1"), Words{L"audiosample_1"});
  EXPECT_EQ(audiosample::splitCommandLine(L" audiosample_1  --log \"a b/c.log\"\t--x "),
            (Words{L"audiosample_1", L"--log", L"a b/c.log", L"--x"}));
  // Quotes with nothing between them still make a word, unlike a run of blanks, which only
  // separates.
  EXPECT_EQ(audiosample::splitCommandLine(L"a \"\" b"), (Words{L"a", L"", L"b"}));
}

TEST(SamplerLogFile, LinesCarryStampAndPidAndTheFileIsRotatedWhenFull) {
  const std::filesystem::path folder = audiosample_test::freshPath("log");
  const std::filesystem::path path = folder / "audiosample.log";
  audiosample::SamplerLog log(4'096);
  ASSERT_TRUE(log.open(path.wstring()));  // makes the folder
  for (int i = 0; i < 200; ++i) log.write("line " + std::to_string(i) + " of the rotation test");
  // Gives 0 for a missing file, where file_size would throw, so a backup that was never made fails
  // as a plain comparison.
  const auto size = [](const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
  };
  const std::filesystem::path backup = folder / "audiosample.log.bk";
  EXPECT_GT(size(backup), 4'096u);
  // A line is under 80 bytes with its stamp, pid, text and line end, so the 64 lines between two
  // checks add less than 5,120 bytes to the limit.
  EXPECT_LT(size(backup), 4'096u + 64 * 80);  // checked every 64 lines
  EXPECT_LT(size(path), 4'096u + 64 * 80);
  // Opened as binary so that the carriage return survives; getline removes only the line feed.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // "YYYY-MM-DD HH:MM:SS.mmm [pid] text\r"
  ASSERT_GT(line.size(), 26u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line.substr(23, 2), " [");
  EXPECT_EQ(line.back(), '\r');
  // Which line comes first after a rotation depends on the length of the pid, so its number is
  // left open.
  EXPECT_NE(line.find("] line "), std::string::npos);
}

}  // namespace
