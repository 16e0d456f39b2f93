/*
 * Sets or removes a variable through the C runtime's _putenv_s.
 */
#include <stdlib.h>

#include "support/test_environment.h"

namespace platform_test {

// A present but empty value therefore removes the variable too.
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");  // "" removes it
}

}  // namespace platform_test
