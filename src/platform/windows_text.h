// UTF-8 inside the program, UTF-16 at the Win32 calls: the conversions, and
// the system's text for an error code. Windows build only.
#pragma once

#include <memory>
#include <streambuf>
#include <string>

namespace tw::platform {

// --- Interface ---

// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& s);
std::string Narrow(const wchar_t* s);
// The system's message for a Win32 error code, without the final period and
// line end ("The system cannot find the file specified").
std::string SystemMessage(unsigned long code);
// Standard output and error that are console windows are written as UTF-16
// from here on (the others stay byte streams).
void UseConsoleForStandardStreams();
// The proxy that the user's fixed proxy settings name for `url`: the list's
// entry for the URL's scheme ("https=host:port"), else its entry for every
// scheme; empty when the bypass list ("<local>", "*.example.org", "10.*")
// takes the host, or nothing fits.
std::string ProxyFromSettings(const std::string& url, const std::string& proxyList, const std::string& bypassList);
// The stream buffer that does it, writing to the console screen buffer
// `console` (a HANDLE).
std::unique_ptr<std::streambuf> NewConsoleBuf(void* console);

}  // namespace tw::platform
