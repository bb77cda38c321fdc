// Entry of the Windows build: the command line as the system holds it
// (UTF-16) becomes UTF-8 words, and the console shows UTF-8 output as such.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "front.h"
#include "platform/windows_text.h"

int main() {
  SetConsoleOutputCP(CP_UTF8);
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> words;
  for (int i = 0; wargv != nullptr && i < argc; ++i) words.push_back(tw::platform::Narrow(wargv[i]));
  if (wargv != nullptr) LocalFree(wargv);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return tw::Main(static_cast<int>(words.size()), argv.data());
}
