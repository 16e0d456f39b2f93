// Extra exports of our audio engine library for tests only: the journal of
// every call made into the engine and its objects, device lists a test sets,
// and device events a test fires. The module never looks these up.
//
// Use them through the library the module loaded (dlsym / GetProcAddress on
// the same file), so the journal is the one the module's calls went into:
//   auto read = reinterpret_cast<audioengine::JournalReadFunction>(
//       platform::findSymbol(library, audioengine::kJournalReadExport));
//
// Journal entries, one per line, each ended by '\n', oldest first:
//   <Object>#<n>.<operation>(<arguments>)[ = <result>]
// <Object> is one of Engine, InputSide, OutputSide, CaptureStream,
// OutputStream, ProcessorA, ProcessorB; <n> counts the objects of that kind
// made in the process, from 1. Arguments are separated by ", ": integers in
// decimal, bools as true/false, floats as printf "%g", device ids as 32
// lowercase hex digits, listener and data pointers as "listener"/"data" or
// "null", byte strings as their length followed by " bytes". Operations that
// return something add " = " and the result; objects returned are named as
// above. The export itself is journalled as "GetAudioEngine() = Engine#<n>".
// Examples:
//   GetAudioEngine() = Engine#1
//   InputSide#1.prepare()
//   InputSide#1.setListener(listener)
//   Engine#1.createCapture() = CaptureStream#1
//   CaptureStream#1.setOptionA(1)
//   CaptureStream#1.setBoostScale(1.5)
//   InputSide#1.selectDevice(000102030405060708090a0b0c0d0e0f) = <previous id>
//   InputSide#1.enumDevices(list) = true
//   OutputSide#1.createOutput(1, 1, 176400) = OutputStream#2
//   OutputStream#2.write(data, 4096) = true
//   ProcessorA#1.process(8192 bytes)
//   CaptureStream#1.release()
// Calls the engine makes on its own (listener callbacks, the capture thread's
// deliveries) are not journalled. The journal is guarded by a mutex and keeps
// the newest kJournalCapacity entries; older ones are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioengine {

inline constexpr std::size_t kJournalCapacity = 16384;

// Copies the journal text into buffer (at most capacity bytes, no terminating
// zero) and returns the full length of the text, so a caller whose buffer was
// too small can call again with a larger one.
using JournalReadFunction = std::size_t (*)(char* buffer, std::size_t capacity);
inline constexpr char kJournalReadExport[] = "AudioEngineJournalRead";

using JournalClearFunction = void (*)();
inline constexpr char kJournalClearExport[] = "AudioEngineJournalClear";

// Device events, delivered synchronously on the caller's thread to the
// listeners registered with every live engine:
//  kDeviceAdded / kDeviceRemoved: InputDeviceListener::OnAudioDeviceAdded /
//    OnAudioDeviceRemoved with (the input device list, a list holding only the
//    input device at index; empty when index is out of range).
//  kOutputChange: OutputDeviceListener::OnAudioOutputDeviceChange(index, 0, 0, 0).
// Returns the number of listeners called.
enum DeviceEventKind : int { kDeviceAdded = 0, kDeviceRemoved = 1, kOutputChange = 2 };
using TriggerDeviceEventFunction = int (*)(int kind, int index);
inline constexpr char kTriggerDeviceEventExport[] = "AudioEngineTriggerDeviceEvent";

// One device record to give the engine; texts are zero-terminated wide text.
struct TestDevice {
  std::uint8_t id[16];
  const wchar_t* name;
  const wchar_t* detail;
};

// Replaces the device list of one side (0 input, 1 output) for every engine,
// live or made later, with count records (count 0 gives an empty list).
enum DeviceSide : int { kInputSide = 0, kOutputSide = 1 };
using SetDevicesFunction = void (*)(int side, const TestDevice* devices, std::size_t count);
inline constexpr char kSetDevicesExport[] = "AudioEngineSetDevices";

// Restores the three default devices of both sides.
using RestoreDefaultDevicesFunction = void (*)();
inline constexpr char kRestoreDefaultDevicesExport[] = "AudioEngineRestoreDefaultDevices";

// What processor A appends to its second output for each call: the levels
// of its input (in sample units, before limiting).
struct ProcessorLevelReport {
  std::int32_t peak;
  std::int32_t rms;
  std::int32_t limitedSamples;  // samples the limiter turned down
  std::int32_t samples;
};

// Number of engine objects (of every kind above, sides included) alive.
using LiveObjectsFunction = int (*)();
inline constexpr char kLiveObjectsExport[] = "AudioEngineLiveObjects";

}  // namespace audioengine
