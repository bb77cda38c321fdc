// Programs run on a pseudo-terminal, for what a program does only when a
// person is at its terminal (questions, line editing, completion).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw::test {

// Keys typed once the terminal has shown a text.
struct TypedWhenShown {
  std::string shown;
  std::string keys;
};

// Runs `program` on a new terminal (50 x 200, TERM=dumb) in `cwd`, types
// `keys` into it, then each of `later` in order once its text has been shown,
// and returns all the terminal showed until the program ended. A program
// still running after 30 s is killed, and the transcript then says so.
std::string RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env, const std::string& cwd, const std::string& keys,
                          const std::vector<TypedWhenShown>& later = {});

}  // namespace tw::test
