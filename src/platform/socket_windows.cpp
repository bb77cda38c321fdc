// The last socket error of this thread in Windows' own words: Winsock keeps
// its own error slot, which errno never sees.
#include <winsock2.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace tw::platform {

void ClearSocketError() { WSASetLastError(0); }

std::string LastSocketError() {
  const int code = WSAGetLastError();
  return code != 0 ? SystemMessage(static_cast<unsigned long>(code)) : "";
}

}  // namespace tw::platform
