// The little language of the scripted tests: a script of one-letter ops (a
// number after some) that a model (a sampler and its reader, a channel
// pair's rules) carries out, and the expected output written with ranges.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace acquisition_test {

// Calls `apply` with each op and its number (0 when none follows) in order;
// "X*n" repeats the token X n times.
inline void forEachOp(const std::string& script, const std::function<void(char, int)>& apply) {
  std::istringstream tokens(script);
  std::string token;
  while (tokens >> token) {
    int repeat = 1;
    if (const std::size_t star = token.find('*'); star != std::string::npos) {
      repeat = std::stoi(token.substr(star + 1));
      token.resize(star);
    }
    for (int i = 0; i < repeat; ++i) {
      for (std::size_t at = 0; at < token.size();) {
        const char op = token[at++];
        std::size_t digits = 0;
        const int number = at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))
                               ? std::stoi(token.substr(at), &digits)
                               : 0;
        at += digits;
        apply(op, number);
      }
    }
  }
}

// "1-3 7 s*2 6-4 lost=0" -> "1 2 3 7 s s 6 5 4 lost=0".
inline std::string expand(const std::string& expected) {
  std::istringstream tokens(expected);
  std::string token;
  std::string out;
  const auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  while (tokens >> token) {
    if (const std::size_t dash = token.find('-');
        dash != std::string::npos && std::isdigit(static_cast<unsigned char>(token[0]))) {
      const int from = std::stoi(token), to = std::stoi(token.substr(dash + 1));
      for (int n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1) {
        add(std::to_string(n));
      }
    } else if (const std::size_t star = token.find('*'); star != std::string::npos) {
      for (int n = 0; n < std::stoi(token.substr(star + 1)); ++n) add(token.substr(0, star));
    } else {
      add(token);
    }
  }
  return out;
}

// A model a script drives: apply carries out one op, writing what it says
// to out_ as " word"; run gives the words of the whole script.
class ScriptModel {
 public:
  virtual ~ScriptModel() = default;
  std::string run(const std::string& script) {
    forEachOp(script, [this](char op, int number) { apply(op, number); });
    return out_.str().empty() ? std::string() : out_.str().substr(1);
  }

 protected:
  virtual void apply(char op, int number) = 0;
  std::ostringstream out_;
};

// One row of a table of scripts: the test's name, the script, and what it
// yields (for expand).
struct ScriptCase {
  const char* name;
  const char* script;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptCase& c) { return out << c.name; }

// The name INSTANTIATE_TEST_SUITE_P gives a row.
inline std::string scriptCaseName(const ::testing::TestParamInfo<ScriptCase>& row) {
  return row.param.name;
}

}  // namespace acquisition_test
