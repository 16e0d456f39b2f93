// The module's message formatter over any format and any arguments: no read
// past the arguments given or past a text's length, output never longer
// than its limit, and the UTF-8 writer byte for byte what the wide text
// becomes through toUtf8, as the log writer relies on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/message_format.h"
#include "fuzz_input.h"
#include "platform/text/wide_text.h"

namespace {

// Wide characters from two bytes each (so surrogates, '%' and zeros come
// up often), with the occasional wider code on Linux.
std::wstring wideText(fuzz::FuzzInput& input, std::size_t maxLength) {
  std::wstring text(input.takeSize(maxLength), L'\0');
  for (auto& c : text) {
    std::uint32_t code = input.take<std::uint16_t>();
    if (sizeof(wchar_t) == 4 && (code & 0xF000u) == 0xF000u) code |= 0x10000u;
    c = static_cast<wchar_t>(code);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::size_t argumentCount = input.takeSize(6);
  // Texts live in these until the call ends; the arguments point at them.
  std::vector<std::wstring> wideTexts;
  std::vector<std::string> narrowTexts;
  wideTexts.reserve(argumentCount);
  narrowTexts.reserve(argumentCount);
  std::vector<diag::FormatArg> arguments(argumentCount);
  for (auto& argument : arguments) {
    switch (input.take<std::uint8_t>() % 7) {
      case 0:
        argument.kind = diag::FormatArg::Kind::kSigned;
        argument.signedValue = input.take<std::int64_t>();
        break;
      case 1:
        argument.kind = diag::FormatArg::Kind::kUnsigned;
        argument.unsignedValue = input.take<std::uint64_t>();
        break;
      case 2: {
        argument.kind = diag::FormatArg::Kind::kFloat;
        const std::uint64_t bits = input.take<std::uint64_t>();
        std::memcpy(&argument.floatValue, &bits, sizeof bits);
        break;
      }
      case 3:
        argument.kind = diag::FormatArg::Kind::kPointer;
        argument.unsignedValue = input.take<std::uint64_t>();
        break;
      case 4:
        argument.kind = diag::FormatArg::Kind::kCharacter;
        argument.unsignedValue = input.take<std::uint32_t>();
        break;
      case 5:
        argument.kind = diag::FormatArg::Kind::kWideText;
        wideTexts.push_back(wideText(input, 64));
        argument.wideText = input.takeBool() ? nullptr : wideTexts.back().data();
        argument.textLength = argument.wideText == nullptr ? 0 : wideTexts.back().size();
        break;
      default:
        argument.kind = diag::FormatArg::Kind::kNarrowText;
        narrowTexts.push_back(input.takeText(64));
        argument.narrowText = input.takeBool() ? nullptr : narrowTexts.back().data();
        argument.textLength = argument.narrowText == nullptr ? 0 : narrowTexts.back().size();
        break;
    }
  }
  const std::size_t maxLength = input.takeSize(300);
  const std::wstring format = wideText(input, 512);

  const std::wstring wide = diag::formatPacked(format, arguments, maxLength);
  FUZZ_CHECK(wide.size() <= maxLength);

  std::vector<char> buffer((maxLength + 1) * diag::Utf8Writer::kMaxBytesPerCharacter);
  diag::Utf8Writer writer(buffer, maxLength);
  diag::appendFormatted(writer, format, arguments);
  const char* end = writer.finish();
  FUZZ_CHECK(end >= buffer.data() && end <= buffer.data() + buffer.size());
  FUZZ_CHECK(std::string(static_cast<const char*>(buffer.data()), end) == platform::toUtf8(wide));
  return 0;
}
