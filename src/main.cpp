// The tw executable: the words of the command line, in UTF-8 on every
// system, handed to the core library, where everything else lives.
#include <string>
#include <vector>

#include "front.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> words = tw::platform::PrepareConsoleAndWords(argc, argv);
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  return tw::Main(static_cast<int>(words.size()), args.data());
}
