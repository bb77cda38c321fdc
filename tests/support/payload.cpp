// A project's payload packed into memory.
#include "payload.h"

#include "cmd/shared/project_payload.h"

namespace tw::test {

base::Result<base::ChunkedBytes> CreateTarPayload(const std::string& dir) {
  auto entries = cmd::CollectProject(dir);
  if (!entries) return entries.error();
  base::ChunkedBytes payload;
  // The callback always reports OK, so an error here comes from PackEntries itself, and the partly
  // filled payload is dropped with it.
  auto err = cmd::PackEntries(
      *entries,
      [&payload](const char* data, size_t n) -> base::Status {
        payload.Append(data, n);
        return base::OK;
      },
      true);
  if (err) return *err;
  return payload;
}

}  // namespace tw::test
