// A tunnel client for the tests of `tw tunnel` and `tw self-update`, built
// for each system the suite runs tw on (a real program, so Windows can start
// it too). What it does is written at the end of its own file, after the
// program's bytes, which both executable formats leave alone:
//
//   <program>\n#fake-tunnel\nversion=<version>\nlabel=beside\nprobe=0\nmode=run\n
//
// so that clients of different versions or labels are different files with
// digests of their own. The test support writes these (FakeTunnelClient).
//   --version alone: exits with `probe`; when that is 0, prints
//                    "tw-tunnel <version>".
//   mode=run:        writes its words one per line to $TUNNEL_ARGS, prints
//                    "<label> client ran" and exits with $TUNNEL_EXIT (0).
//   mode=wait:       prints "client waiting", waits for Ctrl-C (or a
//                    termination request), prints "client interrupted" and
//                    exits with 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "wait.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

namespace {

// This program's own file, and the file TUNNEL_ARGS names, in any script:
// on Windows the narrow argv and environment go through the ANSI code page.
std::filesystem::path selfPath(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return std::filesystem::path(buf);
#else
  return std::filesystem::path(argv0);
#endif
}

std::optional<std::filesystem::path> argsPath() {
#ifdef _WIN32
  if (const wchar_t* v = _wgetenv(L"TUNNEL_ARGS")) return std::filesystem::path(v);
#else
  if (const char* v = std::getenv("TUNNEL_ARGS")) return std::filesystem::path(v);
#endif
  return std::nullopt;
}

// Kept in two pieces, so that the program's own bytes never hold the whole
// marker and only an appended description is found.
std::string marker() { return std::string("\n#fake-") + "tunnel\n"; }

std::map<std::string, std::string> description(const std::filesystem::path& self) {
  std::map<std::string, std::string> out{{"version", "0.0.0"}, {"label", "fake"}, {"probe", "0"}, {"mode", "run"}};
  std::ifstream in(self, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.rfind(marker());
  if (at == std::string::npos) return out;
  std::istringstream lines(bytes.substr(at + marker().size()));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

int envNumber(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // tw starts its client by its full path, so argv[0] names this file.
  auto d = description(selfPath(argv[0]));
  if (argc == 2 && std::string(argv[1]) == "--version") {
    int probe = std::atoi(d["probe"].c_str());
    if (probe == 0) std::printf("tw-tunnel %s\n", d["version"].c_str());
    return probe;
  }
  if (d["mode"] == "wait") {
    PrepareStop();
    std::printf("client waiting\n");
    std::fflush(stdout);
    WaitForStop();
    std::printf("client interrupted\n");
    std::fflush(stdout);
    return 0;
  }
  if (auto path = argsPath()) {
    std::ofstream out(*path, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::printf("%s client ran\n", d["label"].c_str());
  std::fflush(stdout);
  return envNumber("TUNNEL_EXIT");
}
