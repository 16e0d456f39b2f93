// Every operation of the four outside libraries, called through declarations
// of their own written here from the libraries' published tables (order of
// the virtual operations, arguments, results), not through the headers the
// module and the stand-ins share: a stand-in whose table drifted from the
// published order would show here as a call arriving at the wrong operation.
// The engine, the converter and the plug-in are loaded from beside the test
// program and reached through their exports; the client library is linked,
// as the module links it, and reached through its exported classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process_info.h"
#include "stand_in_support.h"

// --- The client library, as published -------------------------------------

namespace sigslot {

// Only the parts the test calls are declared, and the bodies come from the linked client library.
// The class name, namespace and signatures have to agree with the exported symbols, or the link
// fails.
class has_slots {
 public:
  has_slots();
  virtual ~has_slots();
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;

 private:
  // The library's constructor writes into an object whose size is set by this declaration.
  // Shrinking the array below what the library uses would let it write past the object on the
  // test's stack.
  void* libraryState_[8];  // the library's own; room to spare
};

class _connection_base {
 public:
  using emitter_function = void (*)();
  // It stays nested in _connection_base because the enclosing class is part of the exported symbol
  // names. Copies go through the library's own copy constructor, and assignment is deleted here.
  class connection_holder {
   public:
    connection_holder(const connection_holder& other);
    ~connection_holder();
    connection_holder& operator=(const connection_holder&) = delete;
    _connection_base* operator->() const;
    operator const _connection_base*() const;  // NOLINT: as published

   private:
    void* libraryState_[8];
  };
  has_slots* getdest() const;
  emitter_function get_emitter() const;

 private:
  // Keeps the test from making a connection itself, so it can only reach one through a holder the
  // library's side has made.
  _connection_base() = default;
};

}  // namespace sigslot

// The unusual capitals are part of the symbol the linker looks for, so correcting the spelling
// would break the link.
class CLientLog {
 public:
  static CLientLog* Instance();
  // The arguments after the format are not type-checked by the signature: %ls needs a wide string
  // pointer and %d an int.
  void LogInfo(const wchar_t* format, ...);
  void LogError(const wchar_t* format, ...);

 private:
  CLientLog() = default;
};

namespace pubfunc {
// A std::wstring crosses the library boundary here, so the test and the client library must be
// built with the same standard library layout.
std::wstring getOvAppDataPath();
bool isFileExist(const std::wstring& path);
}  // namespace pubfunc

class OvFileOutputStreamEx {
 public:
  explicit OvFileOutputStreamEx(int mode);
  ~OvFileOutputStreamEx();
  OvFileOutputStreamEx(const OvFileOutputStreamEx&) = delete;
  OvFileOutputStreamEx& operator=(const OvFileOutputStreamEx&) = delete;

 private:
  // Storage for the library's constructor to fill, as in has_slots. Both the size and the 16-byte
  // alignment must be at least what the library's real class needs.
  alignas(16) unsigned char libraryState_[64];
};

// A connection and its receiver, made by the library's own means (how
// connections are made is the library's): outside_interfaces_connection.cpp.
struct MadeConnection {
  // The maker converts to the has_slots base before dropping the type, so this address can be
  // compared directly with the result of getdest().
  void* receiver;  // a sigslot::has_slots
  // Allocated with new on the other side and owned by the caller until endLibraryConnection
  // deletes it and clears the field.
  void* holder;    // a sigslot::_connection_base::connection_holder
};
MadeConnection makeLibraryConnection();
// Deletes only the receiver. The holder stays valid, which lets the test look at a connection
// whose receiver is gone.
void endLibraryReceiver(MadeConnection& made);
void endLibraryConnection(MadeConnection& made);

// --- The audio engine, the converter and the plug-in, as published --------

// Objects of the libraries, used through their tables only: never made,
// copied or deleted here.
#define PUBLISHED_OBJECT(Name) \
 protected:                    \
  Name() = default;            \
  ~Name() = default;           \
                               \
 public:                       \
  Name(const Name&) = delete;  \
  Name& operator=(const Name&) = delete;

namespace outside_interfaces {
using Word = std::uintptr_t;
// selectDevice passes and returns this by value, so its size decides how the call hands it over
// and must stay at 16 bytes.
struct DeviceId {
  std::uint8_t bytes[16];
};
// The engine fills vectors of these records, so the order and size of the fields decide where the
// test finds each name and where the next record begins.
struct DeviceRecord {
  DeviceId id;
  std::wstring name;
  std::wstring detail;
};
using DeviceList = std::vector<DeviceRecord>;
}  // namespace outside_interfaces

// The listeners the engine calls, under the names the engine knows them by:
// the undefined-behaviour sanitizer checks an object's class by its name.
namespace chatmic {

using outside_interfaces::DeviceList;
using outside_interfaces::Word;

class CaptureDataListener {
  // The macro's destructor is protected and not virtual, so it takes no place in the table and the
  // first operation declared below it is entry one. A virtual destructor would shift every later
  // entry.
  PUBLISHED_OBJECT(CaptureDataListener)
  virtual void onCapturedData(const std::uint8_t* data, std::int32_t length) = 0;
  // The name is free, since a call through the table depends on the position alone. The entry must
  // still exist, because the table would otherwise be too short for a call to it.
  virtual void secondOperation() = 0;
};

// The test counts the fifth and sixth operations. The four before them have to stay, with their
// arguments, to hold those two in place.
class InputDeviceListener {
  PUBLISHED_OBJECT(InputDeviceListener)
  virtual void first(Word, Word, Word, Word) = 0;
  virtual void second() = 0;
  virtual void third() = 0;
  virtual void fourth(Word) = 0;
  virtual void OnAudioDeviceAdded(const DeviceList* first, const DeviceList* second) = 0;
  virtual void OnAudioDeviceRemoved(const DeviceList* first, const DeviceList* second) = 0;
};

class OutputDeviceListener {
  PUBLISHED_OBJECT(OutputDeviceListener)
  virtual void OnAudioOutputDeviceChange(Word, Word, Word, Word) = 0;
};

}  // namespace chatmic

// Not in an anonymous namespace: the compiler would then take every object
// of these types for one of this file, and with none here, call nothing.
namespace outside_interfaces::published {

using Word = outside_interfaces::Word;
using DeviceId = outside_interfaces::DeviceId;
using DeviceRecord = outside_interfaces::DeviceRecord;
using DeviceList = outside_interfaces::DeviceList;

using chatmic::CaptureDataListener;
using chatmic::InputDeviceListener;
using chatmic::OutputDeviceListener;

// The numbers in the names are positions in the table: write is the fifth, start the fifteenth,
// operation25 the last. Inserting, removing or reordering a line sends all later calls to the
// wrong operation.
class AudioOutputStream {
  PUBLISHED_OBJECT(AudioOutputStream)
  virtual void operation1() = 0;
  virtual bool operation2(Word, Word) = 0;
  virtual void operation3() = 0;
  virtual void operation4() = 0;
  // Takes an address and a byte count as plain words, so the caller casts the pointer itself and
  // must keep the buffer alive during the call.
  virtual bool write(Word, Word) = 0;
  virtual void setVolume(int) = 0;
  virtual int getVolume() = 0;
  virtual bool operation8() = 0;
  virtual int operation9() = 0;
  virtual int operation10() = 0;
  virtual void operation11() = 0;
  virtual void operation12() = 0;
  virtual const void* operation13() = 0;
  virtual bool operation14() = 0;
  virtual void start() = 0;
  virtual void operation16() = 0;
  virtual void operation17() = 0;
  virtual void operation18() = 0;
  virtual void operation19() = 0;
  virtual int operation20() = 0;
  virtual int operation21() = 0;
  virtual void operation22(int, double) = 0;
  virtual void operation23(int) = 0;
  virtual void operation24(Word) = 0;
  virtual int operation25() = 0;
};

// A table of 26 operations. Two neighbours with the same signature, such as setOptionA and
// setOptionB, could be swapped without any compile error, so only the journal's names reveal a
// wrong order.
class AudioCaptureStream {
  PUBLISHED_OBJECT(AudioCaptureStream)
  virtual void release() = 0;
  virtual void setOptionA(int) = 0;
  virtual void setOptionB(int) = 0;
  virtual void actionC() = 0;
  virtual void actionD() = 0;
  virtual bool queryE() = 0;
  virtual void actionF() = 0;
  virtual void actionG() = 0;
  virtual void setOptionH(int) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isStarted() = 0;
  virtual void setDataListener(CaptureDataListener*) = 0;
  virtual void startKalaok(int) = 0;
  virtual void stopKalaok(int) = 0;
  virtual void setOptionsI(int, int) = 0;
  virtual void setBoostScale(float) = 0;
  virtual void setBoostKind(int) = 0;
  virtual void setOptionJ(int) = 0;
  virtual void enableVoiceChange(bool) = 0;
  virtual void setVoiceChangeEffect(int) = 0;
  virtual void enableCustomVoiceChange(int) = 0;
  virtual void setCustomVoiceChange(float) = 0;
  virtual void setOptionK(int) = 0;
  virtual void setOptionL(int) = 0;
  virtual void setOptionM(int) = 0;
};

// selectDevice is the third entry here but the first in InputSide, so the two sides can't share a
// base or have their declarations merged.
class OutputSide {
  PUBLISHED_OBJECT(OutputSide)
  virtual AudioOutputStream* createOutput(int, int, int) = 0;
  virtual void destroyOutput(AudioOutputStream*) = 0;
  virtual DeviceId selectDevice(DeviceId) = 0;
  virtual void enumDevices(DeviceList*) = 0;
  virtual void prepare() = 0;
  virtual void setListener(OutputDeviceListener*) = 0;
};

class InputSide {
  PUBLISHED_OBJECT(InputSide)
  virtual DeviceId selectDevice(DeviceId) = 0;
  virtual void setVolume(int) = 0;
  virtual int getVolume() = 0;
  virtual void setListener(InputDeviceListener*) = 0;
  virtual void enumDevices(DeviceList*) = 0;
  virtual void prepare() = 0;
};

class ProcessorA {
  PUBLISHED_OBJECT(ProcessorA)
  virtual void release() = 0;
  // Holds process at the third place; without this line a call to process would arrive at the
  // second entry.
  virtual void unnamedSecond() = 0;  // not published: never called
  virtual void process(const std::string& input, std::string& output, std::string& second) = 0;
};

class ProcessorB {
  PUBLISHED_OBJECT(ProcessorB)
  virtual void release() = 0;
  virtual void unnamedSecond() = 0;  // not published: never called
  virtual void process(Word, Word) = 0;
};

// The root of the object tree: the sides, capture streams and processors are obtained from it, and
// the test releases it after it has ended those it created.
class Engine {
  PUBLISHED_OBJECT(Engine)
  virtual void release() = 0;
  virtual OutputSide* outputSide() = 0;
  virtual InputSide* inputSide() = 0;
  virtual AudioCaptureStream* createCapture() = 0;
  virtual ProcessorA* createProcessorA(int) = 0;
  virtual ProcessorB* createProcessorB(int) = 0;
};
using GetAudioEngine = Engine* (*)();

class Converter {
  PUBLISHED_OBJECT(Converter)
  virtual void release() = 0;
  virtual void convert(const std::uint8_t* data, int length, std::string& output) = 0;
};
using CreateAudioConverter = Converter* (*)(int, int, int, int);

// Left incomplete on purpose of use: the test only carries the pointer from the plug-in's creating
// function to initEffect and never looks inside.
struct EffectParameters;
class EffectInstance {
  PUBLISHED_OBJECT(EffectInstance)
  virtual void setEnabled(bool) = 0;
  virtual bool isEnabled() = 0;
  virtual int getFlushSize() = 0;
  virtual void release() = 0;
  virtual bool initEffect(EffectParameters*) = 0;
  virtual EffectParameters* getParameters() = 0;
  virtual bool setEffect(int) = 0;
  virtual bool setCustomEffect(int) = 0;
  // The test calls this in two ways: with flag 0 and a block of audio, and with flag 1, no input,
  // and the flush size as the length. The result is compared with byte counts.
  virtual int process(const std::uint8_t* input, std::uint8_t* output, int length, int flag) = 0;
};
using GetInstance = EffectInstance* (*)();
using CreateVoicePram = EffectParameters* (*)(int, int);

#undef PUBLISHED_OBJECT

}  // namespace outside_interfaces::published

namespace {

namespace published = outside_interfaces::published;

// The engine stand-in's record of the calls it received (a test export of
// ours), without the objects' numbers: "CaptureStream.setOptionA(1)".
class Journal {
 public:
  // Keeps bare function addresses from the library, so the LoadedLibrary must outlive the Journal.
  // Check usable() first, as clear() and lines() call through the pointers without testing them.
  explicit Journal(const stand_in_test::LoadedLibrary& engine)
      : read_(engine.find<std::size_t (*)(char*, std::size_t)>("AudioEngineJournalRead")),
        clear_(engine.find<void (*)()>("AudioEngineJournalClear")) {}
  [[nodiscard]] bool usable() const { return read_ != nullptr && clear_ != nullptr; }
  void clear() const { clear_(); }
  // Reads the whole journal as text, removes the object numbers and splits it at line ends.
  // Reading does not call the clearing export, so each section of a test clears the journal
  // itself.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::string text(1u << 20, '\0');
    // The reported length is capped at the buffer's 1 MiB, so resize can only shorten the text and
    // never adds padding.
    text.resize(std::min(read_(text.data(), text.size()), text.size()));
    // Object numbers depend on how many objects were made before, so dropping them keeps the
    // expected texts stable: "CaptureStream#2.stop()" becomes "CaptureStream.stop()".
    const std::string plain = std::regex_replace(text, std::regex("#[0-9]+"), "");
    std::vector<std::string> result;
    for (std::size_t at = 0; at < plain.size();) {
      const std::size_t end = plain.find('\n', at);
      result.push_back(plain.substr(at, end - at));
      // A last line without a line end is kept, since substr limits the count by itself. A closing
      // line end adds no empty entry: "a\nb\n" gives "a" and "b".
      at = end == std::string::npos ? plain.size() : end + 1;
    }
    return result;
  }

 private:
  std::size_t (*read_)(char*, std::size_t);
  void (*clear_)();
};

struct CountingCaptureListener final : published::CaptureDataListener {
  void onCapturedData(const std::uint8_t*, std::int32_t length) override {
    // Empty blocks are not counted, so three counted blocks mean three deliveries with data.
    if (length > 0) ++blocks;
  }
  void secondOperation() override {}
  // Atomic because the capture thread adds to it while the test thread polls it.
  std::atomic<int> blocks{0};
};

// The counters are plain ints: the test reads them straight after the trigger returns and relies
// on the callback having run by then.
struct CountingInputListener final : published::InputDeviceListener {
  void first(published::Word, published::Word, published::Word, published::Word) override {}
  void second() override {}
  void third() override {}
  void fourth(published::Word) override {}
  void OnAudioDeviceAdded(const published::DeviceList* first,
                          const published::DeviceList*) override {
    ++added;
    // A null list counts as size 0, which fails the later check for three devices instead of
    // crashing inside the callback.
    firstListSize = first != nullptr ? first->size() : 0;
  }
  void OnAudioDeviceRemoved(const published::DeviceList*, const published::DeviceList*) override {
    ++removed;
  }
  int added = 0;
  int removed = 0;
  std::size_t firstListSize = 0;
};

struct CountingOutputListener final : published::OutputDeviceListener {
  void OnAudioOutputDeviceChange(published::Word index, published::Word, published::Word,
                                 published::Word) override {
    ++changes;
    lastIndex = index;
  }
  int changes = 0;
  published::Word lastIndex = 0;
};

// A 440 Hz tone as bytes, four per frame (two channels of 16 bits): 441 frames give 1764 bytes and
// 48000 frames give 192000.
std::string stereoTone(int frames, int rate) {
  return stand_in_test::bytesOf(
      stand_in_test::tone(440, 3000, rate, 2, static_cast<std::size_t>(frames)));
}

// Works section by section: clear the journal, call through the tables declared above, then
// compare the names and values the engine recorded. A shifted table entry shows up as a different
// name in the journal, even where the call itself returns normally.
TEST(OutsideInterfaces, EveryEngineOperationReachesTheOperationOfItsPublishedPlace) {
  const stand_in_test::LoadedLibrary library(stand_in_test::enginePath());
  const auto getEngine = library.find<published::GetAudioEngine>("GetAudioEngine");
  ASSERT_NE(getEngine, nullptr);
  const Journal journal(library);
  ASSERT_TRUE(journal.usable());
  const auto trigger = library.find<int (*)(int, int)>("AudioEngineTriggerDeviceEvent");
  ASSERT_NE(trigger, nullptr);

  published::Engine* const engine = getEngine();
  ASSERT_NE(engine, nullptr);
  // Drops what was recorded up to here, so the comparison below starts with inputSide().
  journal.clear();
  published::InputSide* const input = engine->inputSide();
  published::OutputSide* const output = engine->outputSide();
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);

  // The input side, in its table's order.
  CountingInputListener inputListener;
  published::DeviceList inputDevices;
  published::DeviceId id{};
  // Each byte gets its own value, so the journal's text 000102...0f also proves that the
  // identifier arrived complete and in order.
  for (std::uint8_t i = 0; i < 16; ++i) id.bytes[i] = i;
  (void)input->selectDevice(id);
  input->setVolume(40);
  EXPECT_EQ(input->getVolume(), 40);
  input->prepare();
  input->setListener(&inputListener);
  input->enumDevices(&inputDevices);
  EXPECT_EQ(inputDevices.size(), 3u);
  for (const auto& device : inputDevices) EXPECT_FALSE(device.name.empty());

  // The output side.
  CountingOutputListener outputListener;
  published::DeviceList outputDevices;
  (void)output->selectDevice(id);
  output->enumDevices(&outputDevices);
  EXPECT_EQ(outputDevices.size(), 3u);
  output->prepare();
  output->setListener(&outputListener);
  // Both listeners must be registered before the triggers run. The triggers themselves are
  // expected to leave no line in the journal.
  EXPECT_EQ(trigger(0, 1), 1);  // device added: the input listener's fifth operation
  EXPECT_EQ(trigger(1, 1), 1);  // removed: its sixth
  EXPECT_EQ(trigger(2, 2), 1);  // output change: the output listener's only one
  EXPECT_EQ(inputListener.added, 1);
  EXPECT_EQ(inputListener.removed, 1);
  EXPECT_EQ(inputListener.firstListSize, 3u);
  EXPECT_EQ(outputListener.changes, 1);
  EXPECT_EQ(outputListener.lastIndex, 2u);
  // The identifier handed back is the engine's previous one: left out.
  std::vector<std::string> sideCalls = journal.lines();
  for (std::string& line : sideCalls) {
    // Cuts the line just before " = ", which leaves the call and its argument for the exact
    // comparison below.
    if (line.find(".selectDevice(") != std::string::npos) line.resize(line.find(" = "));
  }
  EXPECT_EQ(sideCalls,
            (std::vector<std::string>{
                "Engine.inputSide() = InputSide", "Engine.outputSide() = OutputSide",
                "InputSide.selectDevice(000102030405060708090a0b0c0d0e0f)",
                "InputSide.setVolume(40)", "InputSide.getVolume() = 40", "InputSide.prepare()",
                "InputSide.setListener(listener)", "InputSide.enumDevices(list) = true",
                "OutputSide.selectDevice(000102030405060708090a0b0c0d0e0f)",
                "OutputSide.enumDevices(list) = true", "OutputSide.prepare()",
                "OutputSide.setListener(listener)"}));

  // The capture stream: every operation in table order, then its blocks.
  journal.clear();
  published::AudioCaptureStream* const capture = engine->createCapture();
  ASSERT_NE(capture, nullptr);
  // The stream keeps calling this local from its own thread, so it has to stay alive until stop()
  // and release() further down.
  CountingCaptureListener captureListener;
  capture->setOptionA(1);
  capture->setOptionB(2);
  capture->actionC();
  capture->actionD();
  EXPECT_FALSE(capture->queryE());
  capture->actionF();
  capture->actionG();
  capture->setOptionH(3);
  // Set before start(), so the first block already has a receiver.
  capture->setDataListener(&captureListener);
  capture->start();
  EXPECT_TRUE(capture->isStarted());
  capture->startKalaok(0);
  capture->stopKalaok(0);
  capture->setOptionsI(4, 5);
  capture->setBoostScale(1.5f);
  capture->setBoostKind(6);
  capture->setOptionJ(7);
  capture->enableVoiceChange(true);
  capture->setVoiceChangeEffect(8);
  capture->enableCustomVoiceChange(1);
  capture->setCustomVoiceChange(2.5f);
  capture->setOptionK(9);
  capture->setOptionL(10);
  capture->setOptionM(11);
  // Waits for at most 500 steps of 10 ms, about five seconds, and leaves as soon as the third
  // block has come.
  for (int i = 0; i < 500 && captureListener.blocks.load() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(captureListener.blocks.load(), 3);  // the listener's first operation
  capture->stop();
  EXPECT_FALSE(capture->isStarted());
  capture->release();
  // 28 lines for 26 operations: one for the creation and a second isStarted() after the stop. The
  // fractions 1.5 and 2.5 are exact as floats, so they print without rounding digits.
  const std::vector<std::string> captureCalls{"Engine.createCapture() = CaptureStream",
                                              "CaptureStream.setOptionA(1)",
                                              "CaptureStream.setOptionB(2)",
                                              "CaptureStream.actionC()",
                                              "CaptureStream.actionD()",
                                              "CaptureStream.queryE() = false",
                                              "CaptureStream.actionF()",
                                              "CaptureStream.actionG()",
                                              "CaptureStream.setOptionH(3)",
                                              "CaptureStream.setDataListener(listener)",
                                              "CaptureStream.start()",
                                              "CaptureStream.isStarted() = true",
                                              "CaptureStream.startKalaok(0)",
                                              "CaptureStream.stopKalaok(0)",
                                              "CaptureStream.setOptionsI(4, 5)",
                                              "CaptureStream.setBoostScale(1.5)",
                                              "CaptureStream.setBoostKind(6)",
                                              "CaptureStream.setOptionJ(7)",
                                              "CaptureStream.enableVoiceChange(true)",
                                              "CaptureStream.setVoiceChangeEffect(8)",
                                              "CaptureStream.enableCustomVoiceChange(1)",
                                              "CaptureStream.setCustomVoiceChange(2.5)",
                                              "CaptureStream.setOptionK(9)",
                                              "CaptureStream.setOptionL(10)",
                                              "CaptureStream.setOptionM(11)",
                                              "CaptureStream.stop()",
                                              "CaptureStream.isStarted() = false",
                                              "CaptureStream.release()"};
  EXPECT_EQ(journal.lines(), captureCalls);

  // An output stream: all 25 operations; each is one call of the stream's
  // own, and the published names and values land where they belong.
  journal.clear();
  // operation1 ends a stream, so this one runs operations 2 to 25 and a second stream is made for
  // operation1 alone.
  published::AudioOutputStream* const stream = output->createOutput(1, 1, 176400);
  ASSERT_NE(stream, nullptr);
  // 441 stereo frames are 1764 bytes, the count expected in the journal's line for write.
  const std::string pcm = stereoTone(441, 44100);
  (void)stream->operation2(0, 0);
  stream->operation3();
  stream->operation4();
  EXPECT_TRUE(stream->write(reinterpret_cast<published::Word>(pcm.data()), pcm.size()));
  stream->setVolume(70);
  EXPECT_EQ(stream->getVolume(), 70);
  (void)stream->operation8();
  (void)stream->operation9();
  (void)stream->operation10();
  stream->operation11();
  stream->operation12();
  (void)stream->operation13();
  (void)stream->operation14();
  stream->start();
  stream->operation16();
  stream->operation17();
  stream->operation18();
  stream->operation19();
  (void)stream->operation20();
  (void)stream->operation21();
  stream->operation22(1, 0.5);
  stream->operation23(-3);
  stream->operation24(99);
  (void)stream->operation25();
  output->destroyOutput(stream);
  published::AudioOutputStream* const another = output->createOutput(1, 1, 176400);
  ASSERT_NE(another, nullptr);
  another->operation1();  // its first operation ends it: nothing is left to destroy
  std::vector<std::string> streamCalls;
  // Finding the prefix at position 0 keeps only the stream's own calls and leaves out the lines of
  // OutputSide, which created and destroyed the streams.
  for (const std::string& line : journal.lines()) {
    if (line.rfind("OutputStream.", 0) == 0) streamCalls.push_back(line);
  }
  // An ASSERT, because the fixed indexes below need all 25 entries.
  ASSERT_EQ(streamCalls.size(), 25u) << ::testing::PrintToString(streamCalls);
  // The first recorded call is operation2, so operation n stands at index n - 2: write, the fifth,
  // at 3, start at 13 and operation22 at 20. Index 24 is operation1 of the second stream.
  EXPECT_EQ(streamCalls[3], "OutputStream.write(data, 1764) = true");
  EXPECT_EQ(streamCalls[4], "OutputStream.setVolume(70)");
  EXPECT_EQ(streamCalls[5], "OutputStream.getVolume() = 70");
  EXPECT_EQ(streamCalls[13], "OutputStream.start()");
  // Only the arguments are checked for operations 22 to 24, and the whole line is printed if they
  // don't match.
  EXPECT_EQ(streamCalls[20].find("(1, 0.5)") != std::string::npos, true) << streamCalls[20];
  EXPECT_EQ(streamCalls[21].find("(-3)") != std::string::npos, true) << streamCalls[21];
  EXPECT_EQ(streamCalls[22].find("(99)") != std::string::npos, true) << streamCalls[22];
  EXPECT_EQ(streamCalls[24], "OutputStream.release()");

  // The processors: release, then process third in each table.
  journal.clear();
  published::ProcessorA* const processorA = engine->createProcessorA(27);
  published::ProcessorB* const processorB = engine->createProcessorB(27);
  ASSERT_NE(processorA, nullptr);
  ASSERT_NE(processorB, nullptr);
  std::string processed;
  std::string second;
  processorA->process(pcm, processed, second);
  EXPECT_EQ(processed.size(), pcm.size());
  // Plain small numbers, which the journal must show in the same order.
  processorB->process(5, 6);
  processorA->release();
  processorB->release();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"Engine.createProcessorA(27) = ProcessorA",
                                      "Engine.createProcessorB(27) = ProcessorB",
                                      "ProcessorA.process(1764 bytes)", "ProcessorB.process(5, 6)",
                                      "ProcessorA.release()", "ProcessorB.release()"}));
  journal.clear();
  // Both device listeners are still registered here; they are locals of this test and outlive the
  // call.
  engine->release();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"Engine.release()"}));
}

TEST(OutsideInterfaces, TheConverterConvertsThroughItsPublishedTable) {
  const stand_in_test::LoadedLibrary library(stand_in_test::utilPath());
  const auto create = library.find<published::CreateAudioConverter>("CreateAudioConverter");
  ASSERT_NE(create, nullptr);
  published::Converter* const converter = create(48000, 44100, 2, 2);
  ASSERT_NE(converter, nullptr);
  // One second of stereo audio at 48000 Hz, 192000 bytes.
  const std::string second = stereoTone(48000, 48000);
  std::string converted;
  converter->convert(reinterpret_cast<const std::uint8_t*>(second.data()),
                     static_cast<int>(second.size()), converted);
  // One second at 44100 Hz is 44100 * 4 = 176400 bytes. The 1% tolerance allows 1764 bytes, or 10
  // ms, for what a converter may hold back or add.
  EXPECT_NEAR(static_cast<double>(converted.size()), 176400.0, 176400.0 * 0.01);
  converter->release();
}

TEST(OutsideInterfaces, ThePluginsInstanceAnswersInItsPublishedOrder) {
  const stand_in_test::LoadedLibrary library(stand_in_test::pluginPath());
  const auto getInstance = library.find<published::GetInstance>("getInstance");
  // The spelling is that of the exported symbol, and the lookup needs it letter for letter.
  const auto createParameters = library.find<published::CreateVoicePram>("creatVoicePram");
  ASSERT_NE(getInstance, nullptr);
  ASSERT_NE(createParameters, nullptr);
  published::EffectInstance* const instance = getInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->getParameters(), nullptr);  // before initEffect
  published::EffectParameters* const parameters = createParameters(44100, 2);
  ASSERT_NE(parameters, nullptr);
  // Has to follow the null check above, since getParameters() is expected to change from null to
  // non-null through this call.
  EXPECT_TRUE(instance->initEffect(parameters));
  EXPECT_NE(instance->getParameters(), nullptr);
  instance->setEnabled(false);
  EXPECT_FALSE(instance->isEnabled());
  instance->setEnabled(true);
  EXPECT_TRUE(instance->isEnabled());
  EXPECT_TRUE(instance->setEffect(2));
  (void)instance->setCustomEffect(15);
  const std::string block = stereoTone(441, 44100);
  // Twice the input size, 3528 bytes for a block of 1764, leaves room for an effect that returns
  // more than it was given.
  std::string out(2 * block.size(), '\0');
  const int produced = instance->process(reinterpret_cast<const std::uint8_t*>(block.data()),
                                         reinterpret_cast<std::uint8_t*>(out.data()),
                                         static_cast<int>(block.size()), 0);
  EXPECT_GT(produced, 0);
  EXPECT_LE(produced, static_cast<int>(out.size()));
  const int flushSize = instance->getFlushSize();
  // Stops the test on a negative size, which the cast below would turn into a huge allocation.
  ASSERT_GE(flushSize, 0);
  // The extra byte keeps the vector from being empty, so data() is a real address even when the
  // flush size is 0.
  std::vector<std::uint8_t> flushArea(static_cast<std::size_t>(flushSize) + 1);
  EXPECT_GE(instance->process(nullptr, flushArea.data(), flushSize, 1), 0);
  instance->release();
}

TEST(OutsideInterfaces, TheClientLibrarysExportedClassesWorkAsPublished) {
  CLientLog::Instance()->LogInfo(L"outside interfaces %ls %d", L"info", 1);
  CLientLog::Instance()->LogError(L"outside interfaces %ls %d", L"error", 2);
  const std::wstring data = pubfunc::getOvAppDataPath();
  EXPECT_FALSE(data.empty());
  EXPECT_NE(data.back(), L'\\');
  EXPECT_NE(data.back(), L'/');
  // The running test program is a file that surely exists, and its path with ".none" appended
  // serves as the missing one.
  EXPECT_TRUE(pubfunc::isFileExist(platform::hostExecutablePath()));
  EXPECT_FALSE(pubfunc::isFileExist(platform::hostExecutablePath() + L".none"));
  { const OvFileOutputStreamEx stream(1); }
  { const sigslot::has_slots receiver; }

  MadeConnection made = makeLibraryConnection();
  ASSERT_NE(made.holder, nullptr);
  auto* const holder = static_cast<sigslot::_connection_base::connection_holder*>(made.holder);
  // A borrowed pointer that belongs to the holder; it is used until endLibraryConnection and not
  // after.
  const sigslot::_connection_base* const connection = holder->operator->();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(static_cast<const sigslot::_connection_base*>(*holder), connection);
  EXPECT_EQ(static_cast<void*>(connection->getdest()), made.receiver);
  EXPECT_NE(connection->get_emitter(), nullptr);
  {
    // Raw storage for a copy made by the library's copy constructor, aligned for any ordinary
    // type. Placement new does not free or destroy anything, so the destructor is called by hand.
    alignas(alignof(
        std::max_align_t)) unsigned char room[sizeof(sigslot::_connection_base::connection_holder)];
    auto* const copy = new (room) sigslot::_connection_base::connection_holder(*holder);
    EXPECT_EQ(copy->operator->(), connection);
    // Ending the copy must leave the connection alive for the original holder, as the checks after
    // this block still read it.
    copy->~connection_holder();
  }
  endLibraryReceiver(made);  // a dead receiver: getdest() answers null
  // Must come before endLibraryConnection, while the holder still keeps the connection.
  EXPECT_EQ(connection->getdest(), nullptr);
  endLibraryConnection(made);
}

}  // namespace
