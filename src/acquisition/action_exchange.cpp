// The action exchange: one request block out through a signalled channel,
// one response block back, within a time limit, while the sampler's process
// and main thread are watched; two independent channel pairs (actions, and
// the playing-buffer query) with their own locks and request counters.
//
// An answer that came after its request timed out is owed (owed_answer.h
// has the rules): the exchange asks the pair's OwedAnswer before each
// request, tells it what went out, and lets it judge each answer read. A set
// response event found before a request is an answer nobody waits for, and
// is consumed. A settings change refused while an answer is owed is sent by
// the capture thread once that answer is in.
//
// The sampler exchanged with is the service's current launch, one snapshot
// per exchange: it is replaced only under all four locks, so it stays the
// same while the pair's lock is held.
//
// Threads: host threads and the capture thread's relaunch. Locks: an
// exchange holds its pair's lock (actionLock or bufferLock) from request to
// response, so one action is in flight per pair; the context table's lock is
// taken and released before it (lock order). Both waits count against the
// exchange's limit (and the host call's, call_budget.h).
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>

#include "acquisition/audio_acquisition.h"
#include "acquisition/call_budget.h"
#include "acquisition/capture_session.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "ipc/blocks.h"
#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"

namespace acquisition {

using diag::debugTrace;
using diag::ModuleLogger;

namespace {

// Module-wide request ids, counted across every service object; used only in
// log lines.
std::atomic<std::uint64_t> actionRequestCounter{0};
std::atomic<std::uint64_t> bufferRequestCounter{0};
// The numbers written into the request number records, never 0.
std::atomic<std::uint64_t> requestNumberCounter{0};

}  // namespace

// One of the two independent channel pairs and what differs between them.
struct kelvAudioAcquisition::ChannelPair {
  platform::RecursiveLock& lock;
  std::atomic<std::uint64_t>& counter;
  const wchar_t* exchangeName;  // "REQ" or "BufferREQ" in the log lines
  std::unique_ptr<ActionRequestChannel>& request;
  std::unique_ptr<ActionResponseChannel>& response;
  std::unique_ptr<ipc::SharedMemory>& numbers;
  OwedAnswer& owed;
  void (kelvAudioAcquisition::*resetRequest)();
  void (kelvAudioAcquisition::*resetResponse)();
};

template <class Channel>
void kelvAudioAcquisition::resetChannel(std::unique_ptr<Channel>& channel,
                                        std::wstring_view kindWord, const wchar_t* operation,
                                        bool logEntryAndEnd) {
  if (logEntryAndEnd) ModuleLogger::info(L"kelvAudioAcquisition::%s", operation);
  const std::wstring wanted = ipc::blockName(currentSampler()->prefix, kindWord);
  if (!channel || channel->name() != wanted) {
    debugTrace(L"pkr-Audio: kelvAudioAcquisition::%s( memory.name=%s,name=%s).", operation,
               channel ? channel->name() : std::wstring(), wanted);
    channel.reset();
    try {
      channel = std::make_unique<Channel>(wanted);
    } catch (const std::bad_alloc&) {
      // Left missing: the exchange then fails with its "req=,rsp=" line.
    }
  }
  if (logEntryAndEnd) ModuleLogger::info(L"kelvAudioAcquisition::%s end", operation);
}

void kelvAudioAcquisition::resetNumberRecord(std::unique_ptr<ipc::SharedMemory>& record,
                                             std::wstring_view kindWord) {
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  if (sampler->launchToken == 0) {
    record.reset();
    return;
  }
  const std::wstring wanted = ipc::blockName(sampler->prefix, kindWord);
  if (record && record->name() == wanted) return;
  record.reset();
  try {
    record = std::make_unique<ipc::SharedMemory>(wanted, ipc::RequestNumberRecord::kSize);
  } catch (const std::bad_alloc&) {
    // Without it requests go out unnumbered, as to a sampler without echo.
  }
}

void kelvAudioAcquisition::_resetReqEvent() {
  resetChannel(actionRequest_, ipc::kActionRequestKind, L"_resetReqEvent", true);
  resetNumberRecord(actionNumbers_, ipc::kActionRequestNumberKind);
}

void kelvAudioAcquisition::_resetRspEvent() {
  resetChannel(actionResponse_, ipc::kActionResponseKind, L"_resetRspEvent", true);
}

void kelvAudioAcquisition::_resetBufferReqEvent() {
  resetChannel(bufferRequest_, ipc::kBufferRequestKind, L"_resetBufferReqEvent", false);
  resetNumberRecord(bufferNumbers_, ipc::kBufferRequestNumberKind);
}

void kelvAudioAcquisition::_resetBufferRspEvent() {
  resetChannel(bufferResponse_, ipc::kBufferResponseKind, L"_resetBufferRspEvent", false);
}

kelvAudioAcquisition::ChannelPair kelvAudioAcquisition::actionPair() {
  return {locks_.actionLock,
          actionRequestCounter,
          L"REQ",
          actionRequest_,
          actionResponse_,
          actionNumbers_,
          actionOwed_,
          &kelvAudioAcquisition::_resetReqEvent,
          &kelvAudioAcquisition::_resetRspEvent};
}

kelvAudioAcquisition::ChannelPair kelvAudioAcquisition::bufferPair() {
  return {locks_.bufferLock,
          bufferRequestCounter,
          L"BufferREQ",
          bufferRequest_,
          bufferResponse_,
          bufferNumbers_,
          bufferOwed_,
          &kelvAudioAcquisition::_resetBufferReqEvent,
          &kelvAudioAcquisition::_resetBufferRspEvent};
}

bool kelvAudioAcquisition::REQ(Action action, std::int64_t context, ContextTable table,
                               std::int32_t* value, std::int32_t firstParameter,
                               std::int32_t secondParameter, std::uint32_t timeoutMs) {
  ChannelPair pair = actionPair();
  return exchange(pair, action, context, table, value, firstParameter, secondParameter, timeoutMs);
}

bool kelvAudioAcquisition::BufferREQ(Action action, std::int64_t context, ContextTable table,
                                     std::int32_t* value, std::uint32_t timeoutMs) {
  ChannelPair pair = bufferPair();
  return exchange(pair, action, context, table, value, 0, 0, timeoutMs);
}

bool kelvAudioAcquisition::hasContext(ContextTable table, std::int64_t context,
                                      const platform::Deadline& deadline, bool& hasEntry) {
  if (table == ContextTable::input) {
    if (!locks_.inputContextLock.tryLockFor(deadline.remainingMs())) return false;
    platform::AdoptedRecursiveLock guard(locks_.inputContextLock);
    hasEntry = inputContexts_.count(context) != 0;
    return true;
  }
  if (!locks_.outputContextLock.tryLockFor(deadline.remainingMs())) return false;
  platform::AdoptedRecursiveLock guard(locks_.outputContextLock);
  hasEntry = outputContexts_.count(context) != 0;
  return true;
}

bool kelvAudioAcquisition::exchange(ChannelPair& pair, Action action, std::int64_t context,
                                    ContextTable table, std::int32_t* value,
                                    std::int32_t firstParameter, std::int32_t secondParameter,
                                    std::uint32_t timeoutMs) {
  // The limit counts from here, and from the call's entry within a host
  // call: the waits for the table's lock and for the pair's lock come out of
  // it, so that calls queued behind a stuck sampler each end in time.
  const platform::Deadline deadline(CallBudget::limitFor(timeoutMs));
  const auto refused = [&](const wchar_t* why) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,%s", context, why);
    return false;
  };
  // A sampler between its spawn and its start-up answer serves the
  // start-up alone.
  const bool startUp = action == Action::kStartUp;
  if (startingUp_.load() && !startUp) return refused(L"sampler starting up.");
  // The table lock is taken and released before the pair's lock (lock order).
  bool hasEntry = false;
  if (!hasContext(table, context, deadline, hasEntry)) return refused(L"context table busy.");
  if (!pair.lock.tryLockFor(deadline.remainingMs())) return refused(L"channel busy.");
  platform::AdoptedRecursiveLock guard(pair.lock);
  if (startingUp_.load() && !startUp) return refused(L"sampler starting up.");
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  const std::uint64_t requestId = pair.counter.fetch_add(1);
  ModuleLogger::info(L"kelvAudioAcquisition::%s context=%I64d,iReqId=%d", pair.exchangeName,
                     context, requestId);
  (this->*pair.resetRequest)();
  (this->*pair.resetResponse)();

  std::uint8_t resultByte = 0;
  if (_REQ(pair, *sampler, action, context, hasEntry, firstParameter, secondParameter, deadline)) {
    resultByte = _RSP(pair, *sampler, context, value, deadline);
  }
  const std::uint32_t elapsed = deadline.elapsedMs();
  ModuleLogger::info(
      L"kelvAudioAcquisition::%s RequestEventID=%d,context=%I64d ,bRet = "
      L"%d.TickCount=%d.iReqId=%d. end",
      pair.exchangeName, static_cast<std::int32_t>(action), context, resultByte, elapsed,
      requestId);
  return resultByte != 0;
}

bool kelvAudioAcquisition::_REQ(ChannelPair& pair, const LaunchedSampler& sampler, Action action,
                                std::int64_t context, bool hasEntry, std::int32_t firstParameter,
                                std::int32_t secondParameter, const platform::Deadline& deadline) {
  ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d", context);
  if (!pair.request || !pair.response) {
    ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d,req=%0xp,rsp=%0xp", context,
                       reinterpret_cast<std::uintptr_t>(pair.request.get()),
                       reinterpret_cast<std::uintptr_t>(pair.response.get()));
    return false;
  }
  if (!hasEntry && context != -1) return false;
  // A block that could not be mapped, or an event that could not be made,
  // is never used: nothing is sent that could not be answered.
  if (pair.request->bytes().empty() || pair.request->eventHandle() == nullptr) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,request channel unavailable.",
                        context);
    return false;
  }
  if (pair.response->bytes().empty() || pair.response->eventHandle() == nullptr) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,response channel unavailable.",
                        context);
    return false;
  }
  // No sampler was launched (or its launch failed): nobody could answer,
  // and the names may be the bare kind words, which other hosts share.
  if (!sampler.watched()) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,no sampler process.", context);
    return false;
  }
  if (!settleOwedAnswer(pair, sampler, action, context, deadline)) return false;
  // A request with no time left for its answer would only leave an answer
  // owed.
  if (deadline.remainingMs() == 0) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,no time left.", context);
    return false;
  }
  return writeRequest(pair, sampler, action, context, hasEntry, firstParameter, secondParameter);
}

bool kelvAudioAcquisition::writeRequest(ChannelPair& pair, const LaunchedSampler& sampler,
                                        Action action, std::int64_t context, bool hasEntry,
                                        std::int32_t firstParameter, std::int32_t secondParameter) {
  ipc::ActionRequest request;
  request.action = static_cast<std::int32_t>(action);
  request.hostPid = platform::currentProcessId();
  request.uidLow = static_cast<std::uint32_t>(static_cast<std::uint64_t>(uid_.load()));
  request.context = context;
  request.param1 = firstParameter;
  request.param2 = secondParameter;
  request.running = hasEntry ? 1u : 0u;
  std::array<std::byte, ipc::ActionRequestBlock::kSize> block{};
  if (!ipc::ActionRequestBlock::encode(block, request)) return false;
  // The number goes into its record before the request and its event, so
  // that a sampler reading the record after the request finds it.
  std::uint64_t number = 0;
  if (pair.numbers && !pair.numbers->bytes().empty() && sampler.launchToken != 0) {
    const std::uint64_t next = requestNumberCounter.fetch_add(1) + 1;
    if (ipc::RequestNumberRecord::encode(pair.numbers->bytes(), sampler.launchToken, next, block)) {
      number = next;
    }
  }
  pair.owed.requestNumbered(number);
  const bool sent = pair.request->write([&](std::span<std::byte> target) {
    if (target.size() < block.size()) return false;
    std::copy(block.begin(), block.end(), target.begin());
    return true;
  });
  if (!sent) {
    ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,request not sent.", context);
  } else if (action == Action::kReloadSettings) {
    settingsUnsent_.store(false);
  }
  return sent;
}

void kelvAudioAcquisition::sendUnsentSettings(const CaptureSession& session) {
  // Never waits: the capture thread's receivers must not fall behind.
  if (!locks_.actionLock.tryLockFor(0)) return;
  platform::AdoptedRecursiveLock guard(locks_.actionLock);
  const std::shared_ptr<const LaunchedSampler> sampler = currentSampler();
  if (!settingsUnsent_.load() || !bProcessRunning.load() || samplerLost() || startingUp_.load() ||
      captureGeneration_.load() != session.generation || !actionRequest_ || !actionResponse_ ||
      actionResponse_->eventHandle() == nullptr || !sampler->watched()) {
    return;
  }
  const bool arrived =
      platform::waitForSingleObject(actionResponse_->eventHandle(), 0) == platform::kWaitObject0;
  // A settings change never waits for an owed answer: it is sent later.
  const OwedAnswer::BeforeRequest before =
      actionOwed_.beforeRequest(Action::kReloadSettings, arrived);
  if (before == OwedAnswer::BeforeRequest::refuse ||
      before == OwedAnswer::BeforeRequest::waitForOwed) {
    return;
  }
  if (before == OwedAnswer::BeforeRequest::dropOwedAndSend) {
    ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d,late answer dropped.",
                       std::int64_t{-1});
  }
  ChannelPair pair = actionPair();
  const std::uint64_t requestId = pair.counter.fetch_add(1);
  ModuleLogger::info(L"kelvAudioAcquisition::REQ context=%I64d,iReqId=%d", std::int64_t{-1},
                     requestId);
  if (!writeRequest(pair, *sampler, Action::kReloadSettings, -1, false, 0, 0)) return;
  // Not waited for here: the next exchange on the pair knows its answer by
  // its number, or takes it as an owed one.
  actionOwed_.answerNotAwaited();
  ModuleLogger::info(L"kelvAudioAcquisition::updateConfig sent once the earlier answer came.");
}

kelvAudioAcquisition::ResponseWait kelvAudioAcquisition::waitForResponse(
    ChannelPair& pair, const LaunchedSampler& sampler, std::uint32_t timeoutMs,
    std::uint32_t& waitResult) {
  std::vector<platform::Handle> waitList = sampler.waitList;
  waitList.push_back(pair.response->eventHandle());
  const auto eventIndex = static_cast<std::uint32_t>(waitList.size() - 1);
  waitResult = platform::waitForMultipleObjects(waitList.data(), waitList.size(), timeoutMs);
  if (waitResult == platform::kWaitObject0 + eventIndex) return ResponseWait::answered;
  if (waitResult == platform::kWaitTimeout) return ResponseWait::timedOut;
  if (waitResult < platform::kWaitObject0 + eventIndex) return ResponseWait::samplerEnded;
  return ResponseWait::failed;
}

bool kelvAudioAcquisition::settleOwedAnswer(ChannelPair& pair, const LaunchedSampler& sampler,
                                            Action action, std::int64_t context,
                                            const platform::Deadline& deadline) {
  if (samplerLost()) {
    ModuleLogger::error(L"kelvAudioAcquisition::_RSP process exit.");
    return false;
  }
  // A set event is an answer nobody waits for any more: a late one, or one
  // signalled twice. Consumed, it cannot end the wait for this request.
  const bool arrived =
      platform::waitForSingleObject(pair.response->eventHandle(), 0) == platform::kWaitObject0;
  OwedAnswer::BeforeRequest before = pair.owed.beforeRequest(action, arrived);
  if (before == OwedAnswer::BeforeRequest::waitForOwed) {
    std::uint32_t waitResult = 0;
    const ResponseWait wait = waitForResponse(pair, sampler, deadline.remainingMs(), waitResult);
    if (wait == ResponseWait::samplerEnded) {
      ModuleLogger::error(L"kelvAudioAcquisition::_RSP process exit.");
      return false;
    }
    before = pair.owed.afterWaitForOwed(wait == ResponseWait::answered);
  }
  switch (before) {
    case OwedAnswer::BeforeRequest::send:
      return true;
    case OwedAnswer::BeforeRequest::dropOwedAndSend:
      ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d,late answer dropped.", context);
      return true;
    case OwedAnswer::BeforeRequest::waitForOwed:
    case OwedAnswer::BeforeRequest::refuse:
      break;
  }
  ModuleLogger::error(L"kelvAudioAcquisition::_REQ context=%I64d,earlier request unanswered.",
                      context);
  return false;
}

// Sent only after settleOwedAnswer: the sampler was not lost then, and it
// cannot be marked lost while this pair's lock is held.
std::uint8_t kelvAudioAcquisition::_RSP(ChannelPair& pair, const LaunchedSampler& sampler,
                                        std::int64_t context, std::int32_t* value,
                                        const platform::Deadline& deadline) {
  ModuleLogger::info(L"kelvAudioAcquisition::_RSP context=%I64d", context);
  std::optional<ipc::ActionResponse> response;
  while (true) {
    std::uint32_t waitResult = 0;
    switch (waitForResponse(pair, sampler, deadline.remainingMs(), waitResult)) {
      case ResponseWait::answered:
        break;
      case ResponseWait::timedOut:
        ModuleLogger::error(L"kelvAudioAcquisition::_RSP wait result fail,time out");
        // Known by its number when it comes; otherwise owed.
        pair.owed.answerNotAwaited();
        return 0;
      case ResponseWait::samplerEnded:
        ModuleLogger::error(L"kelvAudioAcquisition::_RSP process exit.");
        return 0;
      case ResponseWait::failed:
        // A failed wait says nothing about the response block.
        ModuleLogger::error(L"kelvAudioAcquisition::_RSP wait result fail,result=%u", waitResult);
        return 0;
    }
    response.reset();
    pair.response->read([&](std::span<const std::byte> block) {
      response = ipc::ActionResponseBlock::decode(block);
    });
    if (!response) {
      ModuleLogger::error(L"kelvAudioAcquisition::_RSP context=%I64d,response block unavailable.",
                          context);
      return 0;
    }
    // A sampler that has echoed numbers may answer an earlier request (or
    // one it could not match to its number): not this request's answer.
    if (pair.owed.judge(response->echo) == OwedAnswer::Answer::forThisRequest) break;
    ModuleLogger::info(L"kelvAudioAcquisition::_REQ context=%I64d,late answer dropped.", context);
  }
  if (value != nullptr) *value = response->value;
  return response->result;
}

}  // namespace acquisition
