// Setting the process environment from a test (setenv / _putenv_s).
#pragma once

#include <optional>
#include <string>

namespace platform_test {

// Sets the variable, or removes it when value is empty.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Sets a variable for one scope and puts the old value back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace platform_test
