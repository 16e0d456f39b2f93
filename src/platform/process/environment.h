// The process environment, which child processes inherit.
#pragma once

#include <string>

namespace platform {

// SetEnvironmentVariableW / setenv: an empty value removes the variable.
bool setEnvironmentVariable(const std::wstring& name, const std::wstring& value);

}  // namespace platform
