// The logs command: reads its words, asks the deployment manager for the logs
// and copies the reply body to standard output chunk by chunk.
#include "cmd/logs.h"

#include <chrono>
#include <iostream>
#include <limits>

#include "base/form.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "config/project.h"
#include "http/http.h"

namespace tw::cmd {
namespace {

constexpr const char* kLogsUsage = "Usage: tw log <PodID> [-f|--follow] [-n|--tail=<lines>] [-t|--timestamps]\n";
// The reply must start within the executor's usual 60 s; a stream then goes
// on as long as it moves, and a followed one until it ends or the user stops
// it (a quiet pod writes nothing for long stretches).
constexpr std::chrono::seconds kLogsStart{60};
constexpr std::chrono::seconds kLogsStall{60};
constexpr size_t kChunkSize = 32 * 1024;

const char* boolText(bool b) { return b ? "true" : "false"; }

// Passes the body through as it arrives so that a followed stream shows on
// the terminal at once; nothing is buffered beyond one chunk.
base::Status copyToStdout(http::Response& resp) {
  std::string buf(kChunkSize, '\0');
  for (;;) {
    auto n = resp.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return base::OK;
    std::cout.write(buf.data(), static_cast<std::streamsize>(*n));
    std::cout.flush();
    if (!std::cout) return base::Error("write /dev/stdout: output error");
  }
}

}  // namespace

int64_t ParseTailCount(std::string_view text) {
  long long v = 0;
  if (base::ParseInt64(text, &v)) return v;
  // ParseInt64 refuses both bad text and values out of range; only a
  // well-formed number is clamped, anything else counts as 0.
  size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (digits == text.size()) return 0;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  return text[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

const std::vector<FlagSpec>& LogsFlags() {
  static const std::vector<FlagSpec> flags = {{{"-f", "--follow"}}, {{"-n", "--tail"}, true}, {{"-t", "--timestamps"}}};
  return flags;
}

void PrintLogsUsage(std::ostream& out) { out << kLogsUsage; }

LogsOptions ParseLogsWords(const std::vector<std::string>& words) {
  LogsOptions o;
  for (const auto& given : GivenFlags(words, LogsFlags())) {
    if (given.Is("--follow")) o.follow = true;
    if (given.Is("--timestamps")) o.timestamps = true;
    if (given.Is("--tail")) o.tail = ParseTailCount(given.value);
  }
  // A lone "-" is no pod ID either, unless it comes after "--".
  const std::vector<std::string> plain = PlainWords(words, LogsFlags(), LoneDash::Ignored);
  if (!plain.empty()) {
    o.podID = plain.front();
    o.podGiven = true;
  }
  return o;
}

std::string LogsQuery(const LogsOptions& opts) {
  return base::FormEncode({
      {"follow", {boolText(opts.follow)}},
      {"id", {opts.podID}},
      {"pod_id", {opts.podID}},
      {"tail", {std::to_string(opts.tail)}},
      {"timestamps", {boolText(opts.timestamps)}},
  });
}

base::Status RunLogs(const std::vector<std::string>& words) {
  LogsOptions opts = ParseLogsWords(words);
  // A count left out after -n keeps the default, as before; a mistyped
  // flag ("--folow") would follow nothing while seeming to.
  if (auto err = CheckFlags(words, LogsFlags(), MissingValue::Ignored)) return err;
  if (opts.podGiven) {
    if (auto err = RefuseEmptyID(opts.podID, "pod ID")) return err;
  } else {
    opts.podID = config::FindDeploymentID("");
  }
  if (opts.podID.empty()) {
    std::cout << kLogsUsage;
    return base::Error("pod ID is required (e.g. tw log <PodID>)");
  }

  // A session that does not load only means the request goes without one.
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  const std::string query = LogsQuery(opts);
  const auto limits = http::TimeLimits::Streaming(kLogsStart, opts.follow ? std::chrono::seconds(0) : kLogsStall);
  auto reply = ExecuteWithFailover(cfg, limits, [&](const std::string& base_url) -> base::Result<http::Request> {
    http::Request req;
    req.method = "GET";
    req.url = base_url + "/deployments/logs?" + query;
    return req;
  });
  if (!reply) {
    return base::Error::Wrap(base::Sprintf("failed to fetch logs for pod '%s'", opts.podID), reply.error());
  }

  http::Response& resp = *reply->response;
  const int status = resp.status();
  if (status >= 400) {
    auto body = resp.ReadAllLenient();
    resp.Close();
    if (!body) return body.error();
    return base::Error(base::Sprintf("logs failed (HTTP %d): %s", status, base::Trim(*body)));
  }
  base::Status err = copyToStdout(resp);
  resp.Close();
  return err;
}

}  // namespace tw::cmd
