// tw-in-root: starts a program inside an empty root, as the static release
// programs are tested (scripts/test-static):
//   tw-in-root ROOT [--uid N] [--emulator PATH] PROGRAM [ARGS...]
// It changes the root to ROOT, returns to the working directory it was
// started in (which must be there too), drops to user and group N when
// given, and runs PROGRAM with the environment it got. An emulator (qemu's
// user mode, for a program of another processor) is opened before the root
// changes, so that the root needs only the program itself.
#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int fail(const char* what, const std::string& arg) {
  std::fprintf(stderr, "tw-in-root: %s %s: %s\n", what, arg.c_str(), std::strerror(errno));
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tw-in-root ROOT [--uid N] [--emulator PATH] PROGRAM [ARGS...]\n");
    return 127;
  }
  const std::string root = argv[1];
  int i = 2;
  int uid = -1;
  int emulator = -1;
  std::string emulatorPath;
  while (i + 1 < argc) {
    const std::string option = argv[i];
    if (option == "--uid") {
      uid = std::atoi(argv[i + 1]);
    } else if (option == "--emulator") {
      emulatorPath = argv[i + 1];
      emulator = ::open(argv[i + 1], O_RDONLY | O_CLOEXEC);
      if (emulator < 0) return fail("open", emulatorPath);
    } else {
      break;
    }
    i += 2;
  }
  if (i >= argc) return fail("no program", "");

  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return fail("getcwd", "");
  if (::chroot(root.c_str()) != 0) return fail("chroot", root);
  if (::chdir(cwd.data()) != 0) return fail("chdir", cwd.data());
  if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                   ::setuid(static_cast<uid_t>(uid)) != 0)) {
    return fail("setuid", std::to_string(uid));
  }

  std::vector<char*> args;
  if (emulator >= 0) args.push_back(emulatorPath.data());
  for (int k = i; k < argc; ++k) args.push_back(argv[k]);
  args.push_back(nullptr);
  if (emulator >= 0) {
    ::syscall(SYS_execveat, emulator, "", args.data(), environ, AT_EMPTY_PATH);
    return fail("exec", emulatorPath);
  }
  ::execve(argv[i], args.data(), environ);
  return fail("exec", argv[i]);
}
