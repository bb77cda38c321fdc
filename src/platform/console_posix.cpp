// The command line and the terminal on POSIX systems.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/internal_posix.h"

namespace tw::platform {

std::vector<std::string> PrepareConsoleAndWords(int argc, char** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

base::Result<std::string> ReadPasswordLine() {
  struct termios old {};
  // Fails when standard input is a pipe or file; the line is then read with no terminal settings
  // touched.
  bool restore = ::tcgetattr(0, &old) == 0;
  if (restore) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  base::Status err;
  while (true) {
    char c;
    // One byte at a time, so that whatever follows the newline stays unread on descriptor 0.
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = ErrnoError("read", "password", errno);
      break;
    }
    // End of input also ends the line: empty input gives an empty string, not an error.
    if (n == 0 || c == '\n') break;
    line += c;
  }
  // Comes before the error return, so echo is restored after a failed read too.
  if (restore) ::tcsetattr(0, TCSAFLUSH, &old);
  if (err) return *err;
  // Piped "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tw::platform
