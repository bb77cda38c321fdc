// Text for a console window goes to it as UTF-16 (WriteConsoleW), whole
// characters at a time, so that names in any script show as they are
// whatever code page the console has; redirected output stays the exact
// UTF-8 bytes.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/internal_windows.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tw::platform {
namespace {

class ConsoleBuf : public std::streambuf {
 public:
  explicit ConsoleBuf(HANDLE console) : console_(console) { setp(buf_, buf_ + sizeof buf_); }

 protected:
  int_type overflow(int_type c) override {
    if (drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain(); }

 private:
  // Writes what is buffered, less a character whose last bytes are still to
  // come: half of one would show as two replacement marks.
  int drain() {
    pending_.append(pbase(), pptr());
    setp(buf_, buf_ + sizeof buf_);
    const size_t whole = pending_.size() - base::IncompleteUTF8Tail(pending_);
    const std::wstring text = Widen(pending_.substr(0, whole));
    pending_.erase(0, whole);
    const wchar_t* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      if (!WriteConsoleW(console_, p, chunk, &written, nullptr) || written == 0) return -1;
      p += written;
      left -= written;
    }
    return 0;
  }

  HANDLE console_;
  char buf_[4096];
  std::string pending_;
};

}  // namespace

std::unique_ptr<std::streambuf> NewConsoleBuf(void* console) { return std::make_unique<ConsoleBuf>(console); }

void UseConsoleForStandardStreams() {
  static ConsoleBuf* out = nullptr;
  static ConsoleBuf* err = nullptr;
  DWORD mode = 0;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    out = new ConsoleBuf(h);  // lives as long as the process: the streams may flush at exit
    std::cout.rdbuf(out);
  }
  h = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    err = new ConsoleBuf(h);
    std::cerr.rdbuf(err);
  }
}

// The command line as the system holds it (UTF-16) becomes UTF-8 words (argv
// holds them in the ANSI code page), a console window is written in UTF-16,
// and redirected standard output and error carry bytes as they are (no
// "\r\n" for "\n"), so that printed text and copied streams are the same
// bytes as on other systems. Standard input keeps text mode: a typed or
// piped "\r\n" ends a line as "\n" does.
std::vector<std::string> PrepareConsoleAndWords(int, char**) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  UseConsoleForStandardStreams();
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> words;
  for (int i = 0; wargv != nullptr && i < argc; ++i) words.push_back(Narrow(wargv[i]));
  if (wargv != nullptr) LocalFree(wargv);
  return words;
}

bool IsTerminal(int fd) {
  if (fd < 0 || fd > 2) return false;
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(ids[fd]), &mode) != 0;
}

base::Result<std::string> ReadPasswordLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring line;
    wchar_t buf[256];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadConsoleW(in, buf, 256, &n, nullptr)) && n > 0) {
      line.append(buf, n);
      if (line.find(L'\n') != std::wstring::npos) break;
    }
    DWORD err = GetLastError();
    SetConsoleMode(in, mode);
    if (!ok) return WinError("read", "password", err);
    line = line.substr(0, line.find(L'\n'));
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return Narrow(line);
  }
  // Not a console: the bytes of one line, as a pipe delivers them.
  std::string line;
  while (true) {
    char c;
    DWORD n = 0;
    if (!::ReadFile(in, &c, 1, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) break;
      return WinError("read", "password", err);
    }
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tw::platform
