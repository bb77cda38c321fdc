// Error wrapping.
#include "base/error.h"

namespace tw::base {

// Wrapping joins the texts and keeps a shared copy of the cause, so that Is can walk the chain
// from the outside in.
Error Error::Wrap(const std::string& context, const Error& cause) {
  Error e(context + ": " + cause.message_, ErrorKind::Generic);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace tw::base
