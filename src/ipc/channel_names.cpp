#include "ipc/channel_names.h"

namespace ipc {
namespace {

std::wstring concat(std::wstring_view first, std::wstring_view second) {
  std::wstring text;
  text.reserve(first.size() + second.size());
  text.append(first);
  text.append(second);
  return text;
}

}  // namespace

std::wstring samplerCommandLine(std::int64_t instanceType) {
  return concat(kSamplerCommandStem, std::to_wstring(static_cast<long long>(instanceType)));
}

bool singleDigitInstanceType(std::wstring_view commandLine) {
  return commandLine.size() == kSamplerCommandStem.size() + 1 &&
         commandLine.starts_with(kSamplerCommandStem) && commandLine.back() >= L'0' &&
         commandLine.back() <= L'9';
}

std::wstring instancePrefix(std::wstring_view commandLine, std::uint32_t processId) {
  std::wstring prefix(commandLine);
  if (!singleDigitInstanceType(commandLine)) prefix += kInstancePrefixSeparator;
  prefix += std::to_wstring(static_cast<unsigned long>(processId));
  return prefix;
}

std::wstring blockName(std::wstring_view prefix, std::wstring_view kindWord) {
  return concat(prefix, kindWord);
}

std::wstring outputChannelBlockName(std::wstring_view prefix, std::int64_t context) {
  std::wstring name = concat(prefix, kOutputTransferKind);
  // The suffix precedes the number, so context -1 ends the name in "_id-1", and its event in
  // "_id-1Signal".
  name.append(kOutputContextSuffix);
  name.append(std::to_wstring(static_cast<long long>(context)));
  return name;
}

std::wstring eventName(std::wstring_view blockName) { return concat(blockName, kEventSuffix); }

std::wstring mutexName(std::wstring_view blockName) { return concat(blockName, kMutexSuffix); }

}  // namespace ipc
