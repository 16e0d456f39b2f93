#include <stdlib.h>

#include "platform/process/environment.h"

namespace platform {

bool setEnvironmentVariable(const std::wstring& name, const std::wstring& value) {
  // _wputenv_s keeps the C runtime's copy and the process block (which
  // CreateProcessW hands on) the same; "" removes the variable.
  return _wputenv_s(name.c_str(), value.c_str()) == 0;
}

}  // namespace platform
