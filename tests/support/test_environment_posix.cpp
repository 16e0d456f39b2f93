/*
 * Sets or removes a variable of the test process through the POSIX calls.
 */
#include <stdlib.h>

#include "support/test_environment.h"

namespace platform_test {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // The 1 makes setenv replace an existing value.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace platform_test
