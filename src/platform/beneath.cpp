// Creating directories and starting a file beneath a root, the same for
// every system over the per-system opening of each directory.
#include <memory>
#include <vector>

#include "platform/beneath.h"

namespace tw::platform {

base::Status BeneathDir::MakeDirs(const std::vector<std::string>& parts, int mode) {
  auto dir = openDir(parts, parts.size(), mode);
  if (!dir) return dir.error();
  closeNative(*dir);
  return base::OK;
}

base::Result<std::unique_ptr<BeneathDir::PendingFile>> BeneathDir::startFile(const std::vector<std::string>& parts) {
  if (parts.empty()) return base::Error("create " + root_ + ": no file name");
  auto dir = openDir(parts, parts.size() - 1, 0755);
  if (!dir) return dir.error();
  std::unique_ptr<PendingFile> f(new PendingFile());
  f->dirFd_ = *dir;
  f->name_ = parts.back();
  f->shown_ = root_;
  for (const auto& p : parts) f->shown_ += "/" + p;
  if (f->name_.empty() || f->name_ == "." || f->name_ == ".." || f->name_.find('/') != std::string::npos) {
    return base::Error("create " + f->shown_ + ": invalid file name");
  }
  return f;
}

}  // namespace tw::platform
