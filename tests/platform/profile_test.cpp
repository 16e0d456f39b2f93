// The INI writer: the same table of calls and expected bytes runs on both
// platforms; on Windows it runs against WritePrivateProfileStringA itself, so
// the expected bytes are that function's and our Linux writer must match them.
#include "platform/files/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"
#include "support/ini_reader.h"
#include "support/work_folder.h"

namespace {

using namespace std::string_view_literals;
using platform::ProfileWriteResult;
using platform_test::widePath;
using settings_test::readBytes;

// Holds views only; the entries of the static table refer to string literals, which live as long
// as the program.
struct Write {
  std::string_view section, key, value;
};

// One file's story: its starting bytes, the writes made to it in order, and its exact bytes after
// the last one. The optional keeps "no file" apart from "a file of zero bytes", and the table has
// a case for each.
struct WriteCase {
  const char* what;
  std::optional<std::string_view> initial;  // no file when empty
  std::vector<Write> writes;
  std::string_view expected;
};

// Built on the first call and shared afterwards. The sv suffix matters for texts with a NUL
// inside: a view made from a plain pointer would end at the \0 in "[A\0B]", and the rest of that
// file would never be written.
const std::vector<WriteCase>& writeCases() {
  // A write that changes something puts the whole file into one form: CR LF line ends, no blank
  // lines, no spaces around names and values. A write of the value already there changes no byte.
  // New keys go to the end of their section, not of the file, so in the last case AECEnabled lands
  // in [0] although [42] already follows it. With equal names the first wins: x=9 replaces x=1,
  // while X=2 and the later [a] stay.
  static const std::vector<WriteCase> cases = {
      {"new file", std::nullopt, {{"S", "k", "v"}}, "[S]\r\nk=v\r\n"},
      {"empty file", ""sv, {{"S", "k", "v"}}, "[S]\r\nk=v\r\n"},
      {"new key, then a new section: no blank line between sections",
       std::nullopt,
       {{"S", "k", "v"}, {"S", "k2", "v2"}, {"T", "a", "b"}},
       "[S]\r\nk=v\r\nk2=v2\r\n[T]\r\na=b\r\n"},
      {"replaced value", "[S]\r\nk=1\r\nm=2\r\n"sv, {{"S", "k", "22"}}, "[S]\r\nk=22\r\nm=2\r\n"},
      {"names matched without regard to case; the file's spelling stays",
       "[Sec]\r\nKey=1\r\n"sv,
       {{"sEC", "KEY", "2"}, {"SEC", "newKey", "3"}},
       "[Sec]\r\nKey=2\r\nnewKey=3\r\n"},
      {"other sections, keys and comments kept; blank lines and spaces are not",
       "; top comment\n\n[A]\n  x = 1  \n\n; in A\ny=2\n\n\n[B]\nz=3"sv,
       {{"A", "y", "5"}},
       "; top comment\r\n[A]\r\nx=1\r\n; in A\r\ny=5\r\n[B]\r\nz=3\r\n"},
      {"the same value again leaves the file as it was",
       "[A]\n  x = 1  \n\n"sv,
       {{"A", "x", "1"}},
       "[A]\n  x = 1  \n\n"},
      {"a different value rewrites it",
       "[A]\n  x = 1  \n\n"sv,
       {{"A", "x", "2"}},
       "[A]\r\nx=2\r\n"},
      {"lines before the first section stay before it",
       "k0=v0\n[A]\nx=1\n"sv,
       {{"A", "n", "2"}},
       "k0=v0\r\n[A]\r\nx=1\r\nn=2\r\n"},
      {"UTF-8 byte order mark kept",
       "\xEF\xBB\xBF[A]\r\nx=1\r\n"sv,
       {{"A", "y", "2"}},
       "\xEF\xBB\xBF[A]\r\nx=1\r\ny=2\r\n"},
      {"CR alone ends a line",
       "[A]\rx=1\r\r[B]\ry=2"sv,
       {{"B", "z", "3"}},
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\nz=3\r\n"},
      {"the first of two equal sections and keys is the one written",
       "[A]\nx=1\nX=2\n[B]\n[a]\nx=3\n"sv,
       {{"A", "x", "9"}, {"A", "n", "1"}},
       "[A]\r\nx=9\r\nX=2\r\nn=1\r\n[B]\r\n[a]\r\nx=3\r\n"},
      {"odd lines: padded header, line without '=', empty name, unclosed header, empty value",
       "[ A ]\nnoval\n=v\n[unclosed\nk = \n[B] trailing\nq=1\n"sv,
       {{"A", "noval", "3"}, {"B", "q", "4"}},
       "[A]\r\nnoval=3\r\n=v\r\n[unclosed\r\nk=\r\n[B]\r\nq=4\r\n"},
      {"of consecutive lines without a name only the first is kept",
       "[A]\n=a\n=b\nx=1\n=c\n"sv,
       {{"A", "y", "2"}},
       "[A]\r\n=a\r\nx=1\r\n=c\r\ny=2\r\n"},
      {"a header without a name is dropped, its lines stay",
       "[]\nx=1\n[A]\n"sv,
       {{"A", "y", "2"}},
       "x=1\r\n[A]\r\ny=2\r\n"},
      {"tabs and ^Z count as white space",
       "[A]\n\tx\t=\t1\t\n\x1a\n"sv,
       {{"A", "y", "2"}},
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"a NUL ends its line's text",
       "[A\0B]\nx=1\0junk\ny=2\n"sv,
       {{"A", "z", "3"}},
       "[A]\r\nx=1\r\ny=2\r\nz=3\r\n"},
      {"empty value; '=', ';' and brackets inside a value",
       std::nullopt,
       {{"S", "k", ""}, {"S", "q", "a=b;[c]"}},
       "[S]\r\nk=\r\nq=a=b;[c]\r\n"},
      {"the settings file's own use",
       std::nullopt,
       {{"0", "MicEnhance", "1"},
        {"42", "InputVoiceValue", "100"},
        {"42", "Kalaok-7", "1"},
        {"42", "Kalaok-7", "0"},
        {"0", "AECEnabled", "0"}},
       "[0]\r\nMicEnhance=1\r\nAECEnabled=0\r\n[42]\r\nInputVoiceValue=100\r\nKalaok-7=0\r\n"},
  };
  return cases;
}

// Binary mode keeps the bytes as given; in text mode Windows would turn each \n into \r\n and
// spoil the cases about line ends.
void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ProfileTest, TableOfWritesGivesTheSystemsBytes) {
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  int index = 0;
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.what);
    // Each case has a file of its own, so no case starts from another's leftovers.
    const std::filesystem::path file = folder / ("case" + std::to_string(index++) + ".ini");
    if (c.initial) writeBytes(file, *c.initial);
    // Every write works on the result of the one before, and only the final bytes are compared.
    for (const Write& w : c.writes) {
      const ProfileWriteResult result =
          platform::writePrivateProfileString(w.section, w.key, w.value, widePath(file));
      // Stops the test here, since the expected bytes mean nothing once one write of the sequence
      // is missing.
      ASSERT_TRUE(result.ok()) << w.section << "/" << w.key;
      EXPECT_TRUE(result.error.empty());
    }
    // readBytes gives an optional, so a file that does not exist fails the comparison as well.
    EXPECT_EQ(readBytes(file), std::string(c.expected));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  }
}

// Checks the rules twice, through profileEntryProblem alone and through the writer, so that the
// two cannot drift apart.
TEST(ProfileTest, TextsThatWouldBreakTheFormatAreRefusedAndNothingIsTouched) {
  struct Refused {
    std::string_view section, key, value;
  };
  // Each text would come back from the file as something else. A value of "v\r\nX=1" would add a
  // key X, "a=b" as a key would be split at its first '=', and outer white space would be trimmed
  // at the next rewrite. A tab and ^Z count as white space here, as in the table above. An empty
  // value is not in the list, because it is allowed.
  const Refused refused[] = {
      {"", "k", "v"},    {"S", "", "v"},       {"S\r\nX", "k", "v"}, {"S\n", "k", "v"},
      {"S]", "k", "v"},  {"S", "k\n", "v"},    {"S", "k\r", "v"},    {"S", "[k", "v"},
      {"S", "k]", "v"},  {"S", "a=b", "v"},    {"S", ";k", "v"},     {"S", "k", "v\r\nX=1"},
      {"S", "k", "v\n"}, {"S\0T"sv, "k", "v"}, {"S", "k\0"sv, "v"},  {"S", "k", "v\0w"sv},
      {" S", "k", "v"},  {"S\t", "k", "v"},    {"S", " k", "v"},     {"S", "k ", "v"},
      {"S", "k", " v"},  {"S", "k", "v\x1a"},
  };
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  const std::filesystem::path existing = folder / "existing.ini";
  const std::filesystem::path absent = folder / "absent.ini";
  const std::string before = "[S]\r\nk=1\r\n";
  writeBytes(existing, before);
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.section) + "|" + std::string(r.key) + "|" + std::string(r.value));
    // Null means that the entry is fine; anything else says what is wrong with it.
    EXPECT_NE(platform::profileEntryProblem(r.section, r.key, r.value), nullptr);
    // The existing file shows that a refusal changes nothing, the absent one that it creates
    // nothing.
    for (const std::filesystem::path& file : {existing, absent}) {
      const ProfileWriteResult result =
          platform::writePrivateProfileString(r.section, r.key, r.value, widePath(file));
      // The status refused is for texts that may not be written; failed, as in the missing folder
      // test, is for trouble with the files.
      EXPECT_EQ(result.status, ProfileWriteResult::Status::refused);
      EXPECT_FALSE(result.error.empty());
    }
    EXPECT_EQ(readBytes(existing), before);
    EXPECT_FALSE(std::filesystem::exists(absent));
  }
  // Inner white space, '[' in a section, ';' later in a key are fine.
  EXPECT_EQ(platform::profileEntryProblem("a [b", "x;y z", "p q"), nullptr);
}

// The writer does not make parent folders, so callers have to create the folder first.
TEST(ProfileTest, MissingFolderFailsAndCreatesNothing) {
  const std::filesystem::path folder = platform_test::freshWorkFolder() / "missing";
  const ProfileWriteResult result =
      platform::writePrivateProfileString("S", "k", "v", widePath(folder / "a.ini"));
  EXPECT_EQ(result.status, ProfileWriteResult::Status::failed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ProfileTest, LeftoverTemporaryOfAKilledWriterIsReplaced) {
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  const std::filesystem::path file = folder / "a.ini";
  writeBytes(file, "[S]\r\nk=1\r\n");
  // The torn text has a different value and no line end. The result must come from the real file,
  // with k=1, and take nothing from this one.
  writeBytes(folder / "a.ini.tmp", "[S]\r\nk=torn");
  ASSERT_TRUE(platform::writePrivateProfileString("S", "m", "2", widePath(file)).ok());
  EXPECT_EQ(readBytes(file), "[S]\r\nk=1\r\nm=2\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "a.ini.tmp"));
}

// A reader that holds the file open (without sharing delete, on Windows)
// delays the replacing rename; it must not make the write fail.
TEST(ProfileTest, AReaderHoldingTheFileOpenOnlyDelaysTheWrite) {
  const std::filesystem::path file = platform_test::freshWorkFolder() / "a.ini";
  writeBytes(file, "[S]\r\nk=1\r\n");
  // Held by pointer so that the other thread can close the file by destroying the stream. This
  // thread does not touch the reader again after the closer has started.
  auto reader = std::make_unique<std::ifstream>(file, std::ios::binary);
  ASSERT_TRUE(reader->is_open());
  // The file stays open for about 150 ms while the write below is already under way, so on Windows
  // the writer has to keep trying for at least that long.
  std::thread closer([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    reader.reset();
  });
  const ProfileWriteResult result =
      platform::writePrivateProfileString("S", "k", "2", widePath(file));
  // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that is
  // still joinable would end the whole program.
  closer.join();
  ASSERT_TRUE(result.ok()) << platform::toUtf8(result.error);
  EXPECT_EQ(readBytes(file), "[S]\r\nk=2\r\n");
}

// The ANSI code page cannot spell every folder name; such paths must still
// reach the file they name.
TEST(ProfileTest, FolderNamesOutsideTheAnsiCodePageWork) {
  const std::filesystem::path base = platform_test::freshWorkFolder();
  // The u8 literals make std::filesystem::path read the names as UTF-8; on Windows plain char
  // strings would go through the ANSI code page, the very thing to be avoided here.
  for (const std::u8string_view name : {u8"plain", u8"caf\u00e9", u8"\u8bbe\u7f6e-\u03a9"}) {
    const std::filesystem::path folder = base / name;
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "audio.config";
    ASSERT_TRUE(platform::writePrivateProfileString("S", "k", "v", widePath(file)).ok());
    // The first write creates the file and the second replaces it with another value, so both ways
    // are tried with each folder name.
    ASSERT_TRUE(platform::writePrivateProfileString("S", "k", "w", widePath(file)).ok());
    EXPECT_EQ(readBytes(file), "[S]\r\nk=w\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "audio.config.tmp"));
  }
}

// The mode is checked in two steps, first on a file that the writer made itself and then on one
// whose mode was changed afterwards.
TEST(ProfileTest, NewFileAndLockFileArePrivateExistingFileKeepsItsMode) {
  if (platform::kPathSeparator == L'\\') GTEST_SKIP() << "Windows files take the folder's ACL";
  using std::filesystem::perms;
  const std::filesystem::path folder = platform_test::freshWorkFolder();
  const std::filesystem::path file = folder / "a.ini";
  ASSERT_TRUE(platform::writePrivateProfileString("S", "k", "v", widePath(file)).ok());
  EXPECT_EQ(std::filesystem::status(file).permissions(), perms::owner_read | perms::owner_write);
  // The lock file is still there after the write has returned, named after the INI file with
  // ".lock" added.
  EXPECT_EQ(std::filesystem::status(file.string() + ".lock").permissions(),
            perms::owner_read | perms::owner_write);

  // This is 0640. The new contents arrive by renaming a temporary over the file, so the old mode
  // has to be carried over, or the group would lose its right to read.
  const perms shared = perms::owner_read | perms::owner_write | perms::group_read;
  std::filesystem::permissions(file, shared);
  // The value must differ from the "v" written before: writing the same value leaves the file as
  // it is and would prove nothing about the mode.
  ASSERT_TRUE(platform::writePrivateProfileString("S", "k", "w", widePath(file)).ok());
  EXPECT_EQ(std::filesystem::status(file).permissions(), shared);
}

// The counterpart within one process to the test with two child writers: a lock that only kept
// other processes out would lose keys here.
TEST(ProfileTest, ThreadsWritingAtOnceLoseNoKey) {
  constexpr int kThreads = 6;
  constexpr int kKeysEach = 25;
  const std::filesystem::path file = platform_test::freshWorkFolder() / "a.ini";
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need neither a mutex nor atomics. They are read only
  // after all threads have been joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The
    // references stay valid, as the threads are joined before the function goes on to its checks.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeysEach; ++i) {
        // The thread number keeps the keys apart, "t2-7" being key 7 of thread 2, so no thread can
        // hide another's loss by writing the same key.
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (!platform::writePrivateProfileString("S", key, std::to_string(i), widePath(file))
                 .ok()) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
  const std::optional<settings_test::IniFile> ini = settings_test::readIni(file);
  ASSERT_TRUE(ini.has_value());
  // Several threads may find the file without [S] at the start, yet the result must hold this
  // section and no other.
  ASSERT_EQ(ini->size(), 1u);
  const settings_test::IniSection& section = ini->at("S");
  // 6 threads with 25 keys each make 150 keys.
  EXPECT_EQ(section.size(), static_cast<std::size_t>(kThreads * kKeysEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysEach; ++i) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(section.count(key) ? section.at(key) : "<missing>", std::to_string(i)) << key;
    }
  }
}

}  // namespace
