// The tool's parts called directly: the meter's figures, the sequence
// tracker, our own WAV reader, the converter, play's pacing and the argument
// cursor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "audio_convert.h"
#include "audiosample/capture_record.h"
#include "command_line.h"
#include "level_meter.h"
#include "play_pacing.h"
#include "recording_sink.h"
#include "sampler_log.h"
#include "sequence_tracker.h"
#include "timeline_padding.h"
#include "tool_run.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The peak must stay within 32767, the most an int16_t holds. At half scale, 1 kHz and 44,100 Hz,
// sample 11 sits at 0.2494 of a cycle, and lround makes it the full 16384.
std::vector<std::int16_t> sine(double amplitude, double hz, std::uint32_t rate,
                               std::size_t frames) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    samples.push_back(static_cast<std::int16_t>(std::lround(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate))));
  }
  return samples;
}

TEST(LevelMeterTest, KnownSignalsGiveKnownFigures) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    double peak;
    double rms;
    bool clipped;
  };
  // Levels are relative to 32768: 16384 is half of it, 20·log10(0.5) = -6.02 dB, and a sine's RMS
  // lies 3.01 dB below its peak. A square wave has both figures equal. One full-scale sample in
  // four gives an RMS of sqrt(1/4) = 0.5, so -6.02 again. Samples of 32767 and of -32768 both
  // count as clipped.
  const std::vector<Case> cases = {
      {"half-scale sine", sine(16384, 1'000, 44'100, 44'100), -6.02, -9.03, false},
      {"full-scale sine", sine(32767, 1'000, 44'100, 44'100), 0.0, -3.01, true},
      {"square at a quarter", std::vector<std::int16_t>{8192, -8192, 8192, -8192}, -12.04, -12.04,
       false},
      {"one negative full-scale sample", std::vector<std::int16_t>{0, -32768, 0, 0}, 0.0, -6.02,
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const audiohost::LevelReading reading = audiohost::measureLevels(test.samples);
    EXPECT_NEAR(reading.peakDbfs, test.peak, 0.01);
    EXPECT_NEAR(reading.rmsDbfs, test.rms, 0.01);
    EXPECT_EQ(reading.clippedSamples > 0, test.clipped);
  }
  // Silence has no finite level, so it stays out of the table, where EXPECT_NEAR needs finite
  // figures, and is checked through its text.
  const audiohost::LevelReading silence =
      audiohost::measureLevels(std::vector<std::int16_t>(100, 0));
  EXPECT_EQ(audiohost::formatDbfs(silence.peakDbfs), "-inf");
  EXPECT_EQ(audiohost::formatDbfs(silence.rmsDbfs), "-inf");
}

TEST(LevelMeterTest, TheLineShowsTimeLevelsClipAndCounts) {
  // The RMS is sqrt((1 + 0.25) / 2) = 0.79 of full scale, about -2.04 dB, shown as -2.0. The 83.46
  // s come out as 01:23.4: the tenths are cut, not rounded.
  const auto reading = audiohost::measureLevels(std::vector<std::int16_t>{32767, -16384});
  EXPECT_EQ(audiohost::formatMeterLine(reading, 83.46, 2, 5),
            "01:23.4  peak   0.0 dBFS  rms  -2.0 dBFS  CLIP  relaunches 2  gaps 5");
  // Without clipping, the place of CLIP is filled with blanks, so the counts after it keep their
  // column.
  const auto quiet = audiohost::measureLevels(std::vector<std::int16_t>{0, 0});
  EXPECT_THAT(audiohost::formatMeterLine(quiet, 0.0, 0, 0),
              HasSubstr("peak  -inf dBFS  rms  -inf dBFS        relaunches 0"));
}

// One encoded capture record, the bytes a tracker observes. The default sampler 1 stands for the
// first process; a test passes another number to play a relaunched one.
std::string record(std::uint64_t sequence, std::uint32_t sampler = 1) {
  std::string area(audiosample::CaptureRecord::kSize, '\0');
  EXPECT_TRUE(audiosample::CaptureRecord::encode(
      std::as_writable_bytes(std::span(area.data(), area.size())), {sequence, 0, sampler}));
  return area;
}

TEST(SequenceTrackerTest, GapsAndRelaunchesFromTheSequence) {
  // A number of 1000 or more stands for a block of a second sampler process.
  struct Case {
    std::vector<std::uint64_t> sequence;
    std::uint64_t relaunches;
    std::uint64_t gaps;
    std::uint64_t missing;
  };
  // In the second row 7 and 8 are missing, then 11: two gaps, three blocks. In the fourth, the
  // fall from 41 to 3 is a relaunch, and blocks 0 to 2 of the new sampler count as neither gap nor
  // missing; only 5 to 9 do. In the last two rows the number does not fall, so only the sampler's
  // own number tells the relaunch.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, 0, 0, 0},
      {{5, 6, 9, 10, 12}, 0, 2, 3},
      {{0, 1, 2, 0, 1}, 1, 0, 0},     // a new sampler starts again at 0
      {{40, 41, 3, 4, 10}, 1, 1, 5},  // its first blocks were skipped
      {{7, 7, 8}, 0, 0, 0},           // the same block twice
      // The new sampler's first block seen numbered above the old one's last.
      {{48, 49, 1238, 1239}, 1, 0, 0},
      {{5, 1005}, 1, 0, 0},  // the same number, but another sampler's
  };
  for (const auto& test : cases) {
    audiohost::SequenceTracker tracker;
    for (const auto number : test.sequence) {
      // 1238 becomes block 238 of sampler 2, and 1005 becomes block 5 of sampler 2.
      const std::string area = number < 1000 ? record(number) : record(number - 1000, 2);
      tracker.observe(std::as_bytes(std::span(area.data(), area.size())));
    }
    EXPECT_EQ(tracker.relaunches(), test.relaunches);
    EXPECT_EQ(tracker.gaps(), test.gaps);
    EXPECT_EQ(tracker.missingBlocks(), test.missing);
  }
  // The verdict of each call matters too, not only the totals: a block seen again must be told
  // from a new one.
  audiohost::SequenceTracker repeated;
  for (const auto& [number, verdict] : {std::pair{3u, audiohost::SequenceTracker::Block::kNew},
                                        {3u, audiohost::SequenceTracker::Block::kRepeat},
                                        {4u, audiohost::SequenceTracker::Block::kNew}}) {
    const std::string area = record(number);
    EXPECT_EQ(repeated.observe(std::as_bytes(std::span(area.data(), area.size()))), verdict);
  }
  EXPECT_EQ(repeated.repeats(), 1u);
  audiohost::SequenceTracker tracker;
  // A record cut to 20 bytes cannot be decoded. It is counted as unnumbered rather than taken for
  // a block with some sequence.
  const std::string damaged = record(1).substr(0, 20);
  tracker.observe(std::as_bytes(std::span(damaged.data(), damaged.size())));
  EXPECT_EQ(tracker.unnumberedBlocks(), 1u);
}

// Writes the lowest byte first whatever the host's byte order, as RIFF fields need: putLe(out,
// 400, 4) appends 90 01 00 00.
void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// A WAV file by hand: fmt fields and data bytes as given.
std::string wavBytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, const std::string& data, std::uint16_t blockAlign = 0) {
  // 0 means "work it out": 2 channels of 16 bits give 4 bytes a frame. A case that wants a wrong
  // alignment, or has no channels to derive one from, passes its own.
  if (blockAlign == 0) blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  std::string body = "WAVEfmt ";
  putLe(body, 16, 4);
  putLe(body, tag, 2);
  putLe(body, channels, 2);
  putLe(body, rate, 4);
  putLe(body, rate * blockAlign, 4);
  putLe(body, blockAlign, 2);
  putLe(body, bits, 2);
  body += "data";
  putLe(body, static_cast<std::uint32_t>(data.size()), 4);
  body += data;
  std::string file = "RIFF";
  // The RIFF size counts what follows its own field: 36 bytes of "WAVE", fmt chunk and data
  // header, plus the data. With 400 data bytes it is 436, in a file of 444.
  putLe(file, static_cast<std::uint32_t>(body.size()), 4);
  return file + body;
}

// Replaces a file of that name. The stream is a temporary, closed at the end of its statement, so
// the bytes are written out before the path is returned.
fs::path writeBytes(const fs::path& folder, const std::string& name, const std::string& bytes) {
  std::ofstream(folder / name, std::ios::binary) << bytes;
  return folder / name;
}

// The reader follows a log that grows, a line split across two writes and
// a log started again, and ends with what a reading of the whole file says.
TEST(SamplerLogReaderTest, FollowsAGrowingLogAsAWholeReadingWould) {
  const fs::path path = freshFolder("sampler-log") / "audiosample.log";
  audiohost::SamplerLogReader reader(path);
  EXPECT_TRUE(reader.update().startedPids.empty());  // no file yet
  // Opens and closes the file on each call, so that the next update() sees everything appended so
  // far.
  const auto append = [&](const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  };
  append("2027-01-01 00:00:00.000 [41] start type=1 source=tone sink=none\r\n");
  EXPECT_THAT(reader.update().startedPids, ::testing::ElementsAre(41u));
  // Breaks the line inside a word. The reader has to hold this piece back and join it with the
  // next write, or the fallback line would be lost or reported in halves.
  append("2027-01-01 00:00:01.000 [41] source pulse unus");
  EXPECT_TRUE(reader.update().fallbackLines.empty());  // its line end is not in yet
  append("able (no server), using tone\r\n2027-01-01 00:00:02.000 [41] exit reason=stop\r\n");
  const audiohost::SamplerLogSummary& grown = reader.update();
  EXPECT_THAT(grown.fallbackLines,
              ::testing::ElementsAre("source pulse unusable (no server), using tone"));
  EXPECT_EQ(grown.lastExitLine, "exit reason=stop");
  append("2027-01-01 00:00:03.000 [42] start type=1 source=tone sink=pulse\r\n");
  // The summary adds up over updates: pid 41 is still there beside 42, not just what is new since
  // the last call.
  EXPECT_THAT(reader.update().startedPids, ::testing::ElementsAre(41u, 42u));
  EXPECT_EQ(reader.update().sink, "pulse");
  // Read in one go, the same file must give what the reader gathered in pieces.
  const audiohost::SamplerLogSummary whole = audiohost::readSamplerLog(path);
  EXPECT_EQ(whole.startedPids, reader.update().startedPids);
  EXPECT_EQ(whole.fallbackLines, reader.update().fallbackLines);
  // Started again (rotated, replaced): read from its start.
  writeBytes(path.parent_path(), path.filename().string(),
             "2027-01-01 00:00:04.000 [43] start type=1 source=tone sink=none\r\n");
  // The new log is shorter than what was already read. Everything learnt from the old one has to
  // go: its pids, its fallback line and its exit line.
  const audiohost::SamplerLogSummary& fresh = reader.update();
  EXPECT_THAT(fresh.startedPids, ::testing::ElementsAre(43u));
  EXPECT_TRUE(fresh.fallbackLines.empty());
  EXPECT_FALSE(fresh.lastExitLine);
}

TEST(TimelinePaddingTest, EveryHoleGetsSilenceOfItsLength) {
  constexpr std::size_t kBlock = 1'764;  // 10 ms of 44,100 Hz stereo 16-bit
  struct Step {
    // captureUs is the time at which the block ends, so a block following directly ends one block
    // length, 10'000 us, after the one before.
    std::uint64_t sequence;
    std::int64_t captureUs;
    std::size_t silence;
  };
  // Silence is in bytes. From sequence 0 to 4 three blocks are lost, 3 * 1'764 bytes. The relaunch
  // lacks 1'240 ms at 176.4 bytes each, 218'736 bytes; multiplying before dividing by 10 keeps
  // that exact in integers. The first block of a case has nothing before it and gets none.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"in order", {{0, 10'000, 0}, {1, 20'000, 0}, {2, 30'000, 0}}},
      {"three blocks lost", {{0, 10'000, 0}, {4, 50'000, 3 * kBlock}}},
      // A relaunch: the new sampler's first block ends 1.25 s after the last
      // one of the old, so 1.24 s are missing before it.
      {"relaunch", {{6, 70'000, 0}, {7, 80'000, 0}, {0, 1'330'000, 1'240 * 4 * 441 / 10}}},
      {"a relaunch that overlaps adds nothing", {{5, 100'000, 0}, {0, 100'000, 0}}},
      {"a hole past a minute is not believed", {{5, 100'000, 0}, {0, 70'000'000, 0}}},
      {"nor a sequence jump past it", {{0, 10'000, 0}, {UINT64_MAX / 2, 20'000, 0}}},
  };
  for (const auto& c : cases) {
    // The padding remembers the block before, so each case starts with a fresh one and its steps
    // must run in order.
    audiohost::TimelinePadding padding(176'400);
    for (const Step& step : c.steps) {
      EXPECT_EQ(padding.silenceBefore({step.sequence, step.captureUs}, kBlock), step.silence)
          << c.name << ", block " << step.sequence;
    }
  }
}

TEST(BuiltinWavReaderTest, RefusesMalformedFilesWithAReason) {
  const fs::path folder = freshFolder("builtin-reader");
  // Header of 44 bytes and 100 stereo frames. The damaged files below are this one with a single
  // thing wrong, so that each meets the check it is meant for.
  const std::string good = wavBytes(1, 2, 44'100, 16, std::string(400, '\x01'));
  std::string riffTooLong = good;
  // Byte 4 is the lowest of the RIFF size: 436 becomes 444, eight bytes more than the file holds.
  riffTooLong[4] = static_cast<char>(riffTooLong[4] + 8);
  std::string dataTooLong = good;
  // Bytes 40 to 43 hold the data size, lowest first, so byte 41 turns 400 into 656. The RIFF size
  // stays right, which leaves the fault to the chunk check.
  dataTooLong[41] = 0x02;  // data size 0x190 -> 0x290
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // 402 bytes are 100 and a half frames of 4 bytes. "no-data" keeps the 36 bytes up to the end of
  // the fmt chunk and sets the RIFF size to 0x1c = 28, which is right for that length, so only the
  // data chunk is lacking.
  const std::vector<Case> cases = {
      {"empty", "", "not a WAV file"},
      {"riff-too-long", riffTooLong, "truncated WAV: its header announces"},
      {"cut", good.substr(0, 200), "truncated WAV"},
      {"data-too-long", dataTooLong, "truncated WAV: chunk 'data' announces"},
      {"half-frame", wavBytes(1, 2, 44'100, 16, std::string(402, '\0')), "ends inside a frame"},
      {"adpcm", wavBytes(2, 2, 44'100, 4, std::string(400, '\0'), 1), "unsupported WAV encoding"},
      {"no-channels", wavBytes(1, 0, 44'100, 16, std::string(400, '\0'), 4), "0 channels"},
      {"rate-zero", wavBytes(1, 2, 0, 16, std::string(400, '\0')), "sample rate 0 Hz"},
      {"bad-align", wavBytes(1, 2, 44'100, 16, std::string(400, '\0'), 3), "block alignment 3"},
      {"no-data", good.substr(0, 36).replace(4, 4, std::string("\x1c\0\0\0", 4)), "no data chunk"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path path = writeBytes(folder, test.name + ".wav", test.bytes);
    // The message must give the reason and name the file. An exception of another type is not
    // caught here and fails the test by itself.
    try {
      (void)audiohost::readWavFileBuiltin(path);
      ADD_FAILURE() << "accepted";
    } catch (const audiohost::RunError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.reason));
      EXPECT_THAT(error.what(), HasSubstr(test.name + ".wav"));
    }
  }
}

TEST(BuiltinWavReaderTest, ReadsEveryEncodingItClaims) {
  const fs::path folder = freshFolder("builtin-encodings");
  const float half = 0.5f;
  std::string floatBytes(4, '\0');
  // Copies the float as the host holds it, which is the order WAV wants on a little-endian
  // machine.
  std::memcpy(floatBytes.data(), &half, 4);
  struct Case {
    std::string name;
    std::string bytes;
    std::int16_t first;
  };
  // Each first sample is half of full scale in its encoding and must become 16384. 8-bit samples
  // are unsigned around 128: (0xC0 - 128) * 256 = 16384. The wider integers keep their top 16
  // bits, 0x4000, and 0.5 is scaled by 32768. The string lengths are given because the bytes
  // contain zeros, which would end a plain literal.
  const std::vector<Case> cases = {
      {"pcm8", wavBytes(1, 1, 8'000, 8, std::string("\xC0\x80", 2)), 16384},
      {"pcm16", wavBytes(1, 1, 8'000, 16, std::string("\x00\x40\x00\x00", 4)), 16384},
      {"pcm24", wavBytes(1, 1, 8'000, 24, std::string("\x00\x00\x40", 3)), 16384},
      {"pcm32", wavBytes(1, 1, 8'000, 32, std::string("\x00\x00\x00\x40", 4)), 16384},
      {"float", wavBytes(3, 1, 8'000, 32, floatBytes), 16384},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto audio =
        audiohost::readWavFileBuiltin(writeBytes(folder, test.name + ".wav", test.bytes));
    ASSERT_FALSE(audio.samples.empty());
    EXPECT_EQ(audio.samples.front(), test.first);
    EXPECT_EQ(audio.rate, 8'000u);
  }
}

TEST(WavWriterTest, HeaderIsValidAfterEveryWriteOnBothWriters) {
  const fs::path folder = freshFolder("writers");
  // The writers take interleaved samples, so these 4'410 are 2'205 stereo frames.
  const auto samples = sine(16384, 440, 44'100, 4'410);
  // Takes the writer over, so it is destroyed when the check returns. The first reading happens
  // before finish(), so the sizes in the header must already be right after a plain write.
  const auto check = [&](const fs::path& path, std::unique_ptr<audiohost::WavWriter> writer) {
    writer->write(samples);
    // Still open: the file is already complete.
    EXPECT_EQ(audiohost::readWavFileBuiltin(path).samples.size(), samples.size());
    writer->write(samples);
    writer->finish();
    const auto audio = audiohost::readWavFile(path);
    EXPECT_EQ(audio.samples.size(), 2 * samples.size());
    EXPECT_EQ(audio.samples[100], samples[100]);
  };
  check(folder / "builtin.wav",
        audiohost::createWavWriterBuiltin(folder / "builtin.wav", 44'100, 2));
  check(folder / "chosen.wav", audiohost::createWavWriter(folder / "chosen.wav", 44'100, 2));
}

// Past what a header can say, both writers stop: the recording sink cuts at
// the writer's most and says so, and a write past it is refused. The most is
// made small here; otherwise it is what a WAV header holds, on both.
TEST(WavWriterTest, BothWritersStopAtTheMostAHeaderCanSay) {
  const fs::path folder = freshFolder("writer-limit");
  using Factory = std::unique_ptr<audiohost::WavWriter> (*)(const fs::path&, std::uint32_t,
                                                            std::uint16_t, std::uint64_t);
  const std::pair<const char*, Factory> writers[] = {
      {"builtin", &audiohost::createWavWriterBuiltin}, {"chosen", &audiohost::createWavWriter}};
  // The RIFF size is a 32-bit field that also counts 36 bytes of header, which leaves
  // 4'294'967'259 for data.
  EXPECT_EQ(audiohost::kMostWavDataBytes, 0xFFFF'FFFFull - 36);
  for (const auto& [name, create] : writers) {
    SCOPED_TRACE(name);
    const fs::path path = folder / (std::string(name) + ".wav");
    // This writer is a temporary and gone at the end of the statement, before the next one opens
    // the same path.
    EXPECT_EQ(create(path, 44'100, 2, audiohost::kMostWavDataBytes)->mostDataBytes(),
              audiohost::kMostWavDataBytes);
    // 10'002 is not a multiple of the 4-byte frame. Two blocks make 8'000 bytes; of the third only
    // 2'000 go in, since the last 2 would be half a frame. The file ends up with 10'000.
    const auto writer = create(path, 44'100, 2, 10'002);
    audiohost::RecordingSink sink(*writer, std::nullopt, 176'400, false);
    const std::string block(4'000, '\x01');
    EXPECT_FALSE(sink.add(block));
    EXPECT_FALSE(sink.add(block));
    EXPECT_TRUE(sink.add(block));  // cut at the last whole frame that fits
    EXPECT_TRUE(sink.limitReached());
    EXPECT_THAT(sink.limitLine(), ::testing::HasSubstr("a WAV file holds at most 4 GiB"));
    sink.finish();
    EXPECT_EQ(audiohost::readWavFile(path).samples.size() * 2, 10'000u);

    // 8 bytes are two stereo frames, exactly the four samples of the first write. One frame more
    // throws, and what was written before stays readable.
    const auto direct = create(path, 44'100, 2, 8);
    const std::vector<std::int16_t> frames(4, 1);
    direct->write(frames);
    EXPECT_THROW(direct->write(std::span(frames).first(2)), audiohost::RunError);
    direct->finish();
    EXPECT_EQ(audiohost::readWavFile(path).samples.size(), 4u);
  }
  // A length asked for that no WAV file holds is refused before anything starts.
  EXPECT_THROW(audiohost::refuseLengthPastWavLimit(86'400.0, 176'400), audiohost::UsageError);
  EXPECT_NO_THROW(audiohost::refuseLengthPastWavLimit(24'347.0, 176'400));
  EXPECT_NO_THROW(audiohost::refuseLengthPastWavLimit(std::nullopt, 176'400));
}

TEST(AudioConvertTest, AnyRateAndChannelCountBecomesServiceAudio) {
  audiohost::PcmAudio mono{48'000, 1, sine(16384, 1'000, 48'000, 48'000)};
  const auto converted = audiohost::toServiceFormat(mono);
  // One second stays one second: 48'000 frames become about 44'100. The margin leaves the
  // resampler some frames at its ends.
  EXPECT_NEAR(static_cast<double>(converted.size()) / 2, 44'100.0, 20.0);
  // Both channels carry the mono signal, at its level.
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < converted.size(); i += 2) {
    EXPECT_EQ(converted[i], converted[i + 1]);
    left.push_back(converted[i]);
  }
  // Leaves out both ends, where the resampler starts and runs out and the level may differ. In
  // between, the half-scale sine keeps its RMS of -9.03 dBFS.
  const auto middle = std::span(left).subspan(1'000, 40'000);
  EXPECT_NEAR(audiohost::measureLevels(middle).rmsDbfs, -9.03, 0.2);

  // The rate already fits, so samples pass unchanged. Of each frame of four the first two channels
  // are kept and the others dropped, not mixed in.
  audiohost::PcmAudio four{44'100, 4, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(audiohost::toServiceFormat(four), (std::vector<std::int16_t>{1, 2, 5, 6}));
}

// Polls of play's pacing as play makes them: a block goes whenever one is
// due, at the moment of the poll.
TEST(PlayPacingTest, SendsWhileTheSamplerHoldsLessThanAskedAndCountsWhatItHeld) {
  using audiohost::PlayPacing;
  constexpr std::int32_t kUnbelievable = INT32_MAX;
  // What a poll reports besides its figure. A poll of the table shows at most one of these, and
  // the loop checks that the other flags stay false.
  enum class Event { kNone, kRanDry, kTakesNothing, kFirstUnbelievable };
  struct Poll {
    int atMs;
    std::int32_t reportedMs;
    std::int32_t queuedMs;  // the figure paced by
    bool sendDue;
    Event event = Event::kNone;
  };
  // Each block adds 100 ms. In the "not seen" case one is sent on 290 ms held, so it has played
  // out at 390 ms: 389 is too early, 390 sends, and both polls count as dry. With nothing ever
  // queued, the retry waits for 1'000 ms. By the clock, three blocks sent at 0 leave 300 - 50 =
  // 250 at 50 ms. Figures from 0 to 10'000 can be true; -1 and 10'001 cannot.
  const struct {
    const char* name;
    std::vector<Poll> polls;
    std::int32_t leastMs;
    std::int32_t mostMs;
    std::uint64_t timesRanDry;
  } cases[] = {
      {"the sampler's figure, below and then at the 300 ms asked for",
       {{0, 0, 0, true},
        {10, 90, 90, true},
        {20, 180, 180, true},
        {30, 280, 280, true},
        {40, 300, 300, false},
        {50, 450, 450, false}},
       90,
       450,
       0},
      {"held audio and then none: it ran dry",
       {{0, 0, 0, true},
        {10, 100, 100, true},
        {320, 0, 0, true, Event::kRanDry},
        {330, 150, 150, true}},
       0,
       150,
       1},
      // The block sent is in the channel until the sampler takes it, and
      // the next one would overwrite it: only a figure above the one it was
      // sent on shows the take.
      {"a block waits for the sampler to take the one before",
       {{0, 250, 250, true},
        {10, 245, 245, false},
        {20, 330, 330, false},
        {60, 290, 290, true},
        {70, 285, 285, false},
        {80, 375, 375, false},
        {170, 285, 285, true}},
       245,
       375,
       0},
      // Its rise may fall between two polls of a tool held up: once it would
      // have played out whole, a figure of 0 shows the take too.
      {"a take not seen, until the block would have played out",
       {{0, 290, 290, true},
        {200, 190, 190, false},
        {389, 0, 0, false, Event::kRanDry},
        {390, 0, 0, true, Event::kRanDry},
        {400, 90, 90, true}},
       0,
       290,
       2},
      {"nothing queued yet is not running dry, until 3 s after the first send",
       {{0, 0, 0, true},
        {10, 0, 0, false},
        {999, 0, 0, false},
        {1'000, 0, 0, true},
        {3'000, 0, 0, true},
        {3'001, 0, 0, false, Event::kTakesNothing}},
       0,
       0,
       0},
      {"once something was queued, nothing later is running dry",
       {{0, 0, 0, true}, {10, 50, 50, true}, {4'000, 0, 0, true, Event::kRanDry}},
       0,
       50,
       1},
      // What was sent less what has played since the first send, never
      // below 1 ms (the clock cannot see the sampler run dry); a figure that
      // can be true is taken as it is again.
      {"figures that cannot be true: paced by the clock",
       {{0, kUnbelievable, 1, true, Event::kFirstUnbelievable},
        {0, -5, 100, true},
        {0, 10'001, 200, true},
        {0, -1, 300, false},
        {50, kUnbelievable, 250, true},
        {60, 10'000, 10'000, false},
        {5'000, -1, 1, true}},
       1,
       10'000,
       0},
  };
  // Times are made up from a fixed start and handed in, so nothing sleeps and the edges are exact
  // to the millisecond.
  const PlayPacing::Clock::time_point start{};
  for (const auto& c : cases) {
    PlayPacing pacing(300);
    for (const Poll& expected : c.polls) {
      const auto at = start + std::chrono::milliseconds(expected.atMs);
      const PlayPacing::Poll poll = pacing.poll(expected.reportedMs, at);
      const std::string where = std::string(c.name) + ", poll at " + std::to_string(expected.atMs) +
                                " ms of " + std::to_string(expected.reportedMs);
      EXPECT_EQ(poll.queuedMs, expected.queuedMs) << where;
      EXPECT_EQ(poll.sendDue, expected.sendDue) << where;
      EXPECT_EQ(poll.ranDry, expected.event == Event::kRanDry) << where;
      EXPECT_EQ(poll.takesNothing, expected.event == Event::kTakesNothing) << where;
      EXPECT_EQ(poll.firstUnbelievable, expected.event == Event::kFirstUnbelievable) << where;
      // Reported at the moment of the poll. The later polls of a case depend on which blocks were
      // sent, so its rows cannot be moved or dropped one by one.
      if (poll.sendDue) pacing.sent(PlayPacing::kBlockBytes, at);
    }
    EXPECT_EQ(pacing.leastQueuedMs(), c.leastMs) << c.name;
    EXPECT_EQ(pacing.mostQueuedMs(), c.mostMs) << c.name;
    EXPECT_EQ(pacing.timesRanDry(), c.timesRanDry) << c.name;
  }
}

TEST(PlayPacingTest, PlayedOutByTheSamplersFigureOrOnceOneCouldNotBeTrueByTheClock) {
  using audiohost::PlayPacing;
  const PlayPacing::Clock::time_point start{};
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  int asked = 0;
  std::int32_t held = 0;
  // Stands for asking the sampler and counts the calls, so the test can tell which source
  // playedOut relied on.
  const auto askQueuedMs = [&] {
    ++asked;
    return held;
  };

  PlayPacing believed(300);
  EXPECT_TRUE(believed.playedOut(at(0), askQueuedMs));  // nothing sent, nothing held
  (void)believed.poll(0, at(0));
  believed.sent(PlayPacing::kBlockBytes * 5, at(0));  // 500 ms
  held = 40;
  // By the clock the 500 ms were over long ago, but the sampler still holds 40 ms, and its figure
  // decides.
  EXPECT_FALSE(believed.playedOut(at(10'000), askQueuedMs));
  held = 0;
  // The other way round: only 10 ms have passed, yet a figure of 0 is enough.
  EXPECT_TRUE(believed.playedOut(at(10), askQueuedMs));
  EXPECT_EQ(asked, 3);

  PlayPacing byClock(300);
  // One figure that cannot be true switches this pacing to the clock for its ending.
  EXPECT_TRUE(byClock.poll(-5, at(0)).firstUnbelievable);
  EXPECT_TRUE(byClock.playedOut(at(0), askQueuedMs));  // nothing sent
  byClock.sent(PlayPacing::kBlockBytes * 5, at(100));
  EXPECT_EQ(byClock.sentMs(), 500u);
  // A figure that can be true later does not bring the sampler's back.
  (void)byClock.poll(200, at(150));
  held = 0;
  // 500 ms sent at 100 end at 600. The sampler's 0 would have ended it at 599 already, but it is
  // not asked: the count stays at 3.
  EXPECT_FALSE(byClock.playedOut(at(599), askQueuedMs));
  EXPECT_TRUE(byClock.playedOut(at(600), askQueuedMs));
  EXPECT_EQ(asked, 3);
}

TEST(ArgumentCursorTest, ValuesFollowOrAreJoined) {
  // One value follows its option, one is joined with '=', and the last option has none. next()
  // cuts the joined word at the '=' and value() then hands out the rest, so both forms look alike
  // to the caller.
  audiohost::ArgumentCursor cursor({"-o", "a.wav", "--duration=2.5", "--karaoke"});
  std::string word;
  ASSERT_TRUE(cursor.next(word));
  EXPECT_EQ(cursor.value(word), "a.wav");
  ASSERT_TRUE(cursor.next(word));
  EXPECT_EQ(word, "--duration");
  EXPECT_DOUBLE_EQ(audiohost::parseSeconds(cursor.value(word), word), 2.5);
  ASSERT_TRUE(cursor.next(word));
  EXPECT_EQ(word, "--karaoke");
  EXPECT_FALSE(cursor.next(word));
  // The number must fill the whole word: 12 is in range, but the x is refused. "nan" and a
  // negative length are usage errors as well.
  EXPECT_THROW((void)audiohost::parseInteger("12x", 0, 100, "-c"), audiohost::UsageError);
  EXPECT_THROW((void)audiohost::parseSeconds("nan", "-d"), audiohost::UsageError);
  EXPECT_THROW((void)audiohost::parseSeconds("-1", "-d"), audiohost::UsageError);
}

}  // namespace
}  // namespace audiohost_test
