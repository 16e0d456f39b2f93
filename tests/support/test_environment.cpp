/*
 * Changes an environment variable for an object's lifetime and puts back what was there before.
 */
#include "support/test_environment.h"

#include <cstdlib>
#include <utility>

namespace platform_test {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // getenv gives null for an unset variable; old_ then stays empty and the destructor removes the
  // variable again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setEnvironment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { setEnvironment(name_, old_); }

}  // namespace platform_test
