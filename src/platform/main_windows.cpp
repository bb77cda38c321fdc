// Entry of the Windows build: the command line as the system holds it
// (UTF-16) becomes UTF-8 words, a console window is written in UTF-16, and
// redirected standard output and error carry bytes as they are (no "\r\n"
// for "\n"), so that printed text and copied streams are the same bytes as
// on other systems. Standard input keeps text mode: a typed or piped "\r\n" ends a
// line as "\n" does.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>
#include <vector>

#include "front.h"
#include "platform/windows_text.h"

int main() {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  tw::platform::UseConsoleForStandardStreams();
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
