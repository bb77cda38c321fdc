// Pod logs: the last lines, with or without timestamps, or a followed stream
// that sends each line as the pod (or its build job) produces it.
#include <ctime>

#include "base/text.h"
#include "context.h"

namespace tw::sim {

namespace {

// The longest a followed stream sleeps before it checks again for a closed client or a stopping
// server, even when the pod is silent.
constexpr auto kFollowWake = std::chrono::milliseconds(500);

// Splits milliseconds into whole seconds and a padded rest: 61005 becomes 61 and 5, so the time
// part ends in `00:01:01.005Z`. The trailing space separates it from the text.
std::string stamp(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return base::Sprintf("%s.%03lldZ ", std::string(buf), static_cast<long long>(ms % 1000));
}

std::string render(const LogLine& l, bool timestamps) {
  return (timestamps ? stamp(l.at_ms) : std::string()) + l.text + "\n";
}

// A follower's place in one log. It holds the id rather than a pointer, because the deployment can
// disappear between two reads.
struct Cursor {
  std::string id;
  uint64_t next = 0;  // sequence number of the next line to send
};

// Lines from the cursor on; `mu` held. Sets `gone` when the deployment is no
// longer there.
std::string take(State& st, Cursor& c, bool timestamps, bool* gone) {
  auto it = st.deployments.find(c.id);
  if (it == st.deployments.end()) {
    *gone = true;
    return "";
  }
  const Deployment& d = it->second;
  const uint64_t first = d.log_end - d.logs.size();
  if (c.next < first) c.next = first;
  std::string out;
  for (uint64_t s = c.next; s < d.log_end; ++s) out += render(d.logs[s - first], timestamps);
  c.next = d.log_end;
  return out;
}

void handleLogs(Context& ctx, const httplib::Request& req, httplib::Response& res, const Identity& who) {
  const std::string ref = FirstParam(req, {"id", "pod_id"});
  if (ref.empty()) return SendError(res, 400, "pod_id is required");
  long long tail = 100;
  if (!Param(req, "tail").empty() && !base::ParseInt64(Param(req, "tail"), &tail)) {
    return SendError(res, 400, "tail must be a number");
  }
  const bool follow = Param(req, "follow") == "true";
  const bool timestamps = Param(req, "timestamps") == "true";

  State& st = ctx.state;
  auto cursor = std::make_shared<Cursor>();
  std::string first;
  {
    std::lock_guard lock(st.mu);
    Deployment* d = st.Find(ref, who.velmora_id);
    if (d == nullptr) return SendError(res, 404, "pod '" + ref + "' not found");
    cursor->id = d->id;
    // A tail of zero or less means the whole log.
    const uint64_t keep = tail > 0 ? std::min<uint64_t>(static_cast<uint64_t>(tail), d->logs.size()) : d->logs.size();
    // With log_end 1200, a tail of 100 starts at 1100. A tail beyond the kept lines is cut to
    // their count, so the subtraction cannot reach past the oldest.
    cursor->next = d->log_end - keep;
    bool gone = false;
    // Read under the same lock that placed the cursor, so no line falls between the tail and the
    // stream.
    first = take(st, *cursor, timestamps, &gone);
  }
  if (!follow) {
    res.set_content(first, "text/plain; charset=utf-8");
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the cursor and
  // copies `first`. The state is held by reference and must outlive the stream.
  res.set_chunked_content_provider("text/plain; charset=utf-8",
                                   [&st, cursor, first, timestamps](size_t, httplib::DataSink& sink) {
                                     if (!first.empty() && !sink.write(first.data(), first.size())) return false;
                                     for (;;) {
                                       std::string more;
                                       bool gone = false;
                                       {
                                         std::unique_lock lock(st.mu);
                                         // Releases the mutex while waiting. No predicate is
                                         // needed: after a timeout or a spurious wake, take simply
                                         // finds nothing new, and a missed signal delays lines by
                                         // one wait at most.
                                         st.changed.wait_for(lock, kFollowWake);
                                         if (st.stopping()) break;
                                         more = take(st, *cursor, timestamps, &gone);
                                       }
                                       // Written after the lock is released, so a slow client does
                                       // not block the pods or other requests.
                                       if (!more.empty() && !sink.write(more.data(), more.size())) return false;
                                       if (gone || !sink.is_writable()) break;
                                     }
                                     sink.done();
                                     return true;
                                   });
}

}  // namespace

void RegisterLogRoutes(httplib::Server& svr, Context& ctx) {
  // The handler refers to `ctx` for as long as the server runs, so `ctx` must outlive it.
  svr.Get("/deployments/logs",
          Guarded(ctx, [&ctx](const auto& req, auto& res, const Identity& who) { handleLogs(ctx, req, res, who); }));
}

}  // namespace tw::sim
