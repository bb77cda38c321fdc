// The fs command: each sub-command is one deployment-manager request through
// the failover executor; copies travel as plain tar archives.
#include "cmd/fs.h"

#include <atomic>
#include <chrono>
#include <iostream>

#include "base/form.h"
#include "base/json.h"
#include "base/progress.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/progress.h"
#include "cmd/shared/tar_files.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "http/http.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

using namespace std::chrono_literals;

constexpr auto kListRemoveTimeout = 30s;

// The session as far as it loads: a command goes on without one and lets the
// deployment manager decide.
config::Config loadSession() {
  auto loaded = config::Load();
  return loaded ? std::move(*loaded) : config::Config();
}

// A request builder for one fs endpoint with its form-encoded query; a copy
// feeds its progress line with the bytes of its own direction.
RequestBuilder fsRequest(const std::string& method, const std::string& endpoint, const base::FormValues& query,
                         base::Progress* progress = nullptr) {
  const std::string target = endpoint + "?" + base::FormEncode(query);
  return [method, target, progress](const std::string& base_url) -> base::Result<http::Request> {
    http::Request req;
    req.method = method;
    req.url = base_url + target;
    if (progress != nullptr) {
      req.onProgress = [progress](int64_t, int64_t received, int64_t expected) {
        progress->SetTotal(expected);
        progress->Update(received);
      };
    }
    return req;
  };
}

// The upload of an archive made while it is sent: each attempt packs the
// walked entries anew through a small pipe, so that no more than a few MiB
// of it are held whatever its size. The line counts the files' bytes read,
// out of what the walk found.
RequestBuilder uploadRequest(const std::string& target, const base::PipedSource& body, const std::atomic<int64_t>& read,
                             base::Progress& progress) {
  return [target, &body, &read, &progress](const std::string& base_url) -> base::Result<http::Request> {
    // An archive that could not be packed for one URL is not packed again.
    if (auto err = body.Failure()) return *err;
    http::Request req;
    req.method = "POST";
    req.url = base_url + target;
    req.headers.Set("Content-Type", "application/x-tar");
    req.bodySource = [&body]() -> base::Result<std::unique_ptr<base::ByteReader>> { return body.Open(); };
    req.onProgress = [&read, &progress](int64_t, int64_t, int64_t) {
      progress.Update(read.load(std::memory_order_relaxed));
    };
    return req;
  };
}

base::FormValues podQuery(const PodPath& pp) { return {{"path", {pp.path}}, {"pod_id", {pp.pod_id}}}; }

base::Status download(const std::string& src, const std::string& dest) {
  config::Config cfg = loadSession();
  const PodPath pp = parsePodAndPath(src);
  base::Progress progress("Downloading", ProgressWanted());
  auto reply =
      ExecuteWithFailover(&cfg, kTransferLimits, fsRequest("GET", "/deployments/fs/download", podQuery(pp), &progress));
  if (!reply) return reply.error();
  http::Response& res = *reply->response;
  if (res.status() >= 400) {
    auto body = res.ReadAllLenient();
    res.Close();
    if (!body) return base::Error::Wrap("download failed", body.error());
    return base::Error("download failed: " + base::Trim(*body));
  }
  auto err = extractTarStream([&res](char* buf, size_t n) { return res.Read(buf, n); }, dest,
                              [&progress](const std::string& line) { progress.Note(line); });
  res.Close();
  progress.Finish();
  if (err) {
    // The names left out are listed one a line, as they are.
    if (err->kind() == base::ErrorKind::Lines) return *err;
    return base::Error::Wrap("failed to extract downloaded archive", *err);
  }
  std::cout << base::Sprintf("Downloaded %s to %s\n", src, dest);
  return base::OK;
}

base::Status upload(const std::string& src, const std::string& dest) {
  config::Config cfg = loadSession();
  const PodPath pp = parsePodAndPath(dest);
  // Walked first: a source that cannot be packed sends nothing.
  auto plan = PlanTarStream(src);
  if (!plan) return plan.error();
  GrowthNotes grown;
  std::atomic<int64_t> read{0};
  const base::PipedSource body([&plan, &grown, &read](const base::ByteSink& out) {
    read.store(0, std::memory_order_relaxed);
    return WriteTarStream(*plan, out, &grown, &read);
  });
  base::Progress progress("Uploading", ProgressWanted(), plan->bytes);
  auto reply = ExecuteWithFailover(
      &cfg, kTransferLimits,
      uploadRequest("/deployments/fs/upload?" + base::FormEncode(podQuery(pp)), body, read, progress));
  progress.Finish();
  // Reads the reply when it is a refusal, then ends the exchange, and with
  // it any packing still under way, before its warnings are said.
  base::Status refused;
  if (reply && reply->response->status() >= 400) {
    auto text = reply->response->ReadAllLenient();
    refused =
        text ? base::Error("upload failed: " + base::Trim(*text)) : base::Error::Wrap("upload failed", text.error());
  }
  if (reply) reply->response->Close();
  grown.Print(std::cerr);
  // A local file that could not be read is the error, whatever the
  // exchange made of it.
  if (auto err = body.Failure()) return err;
  if (!reply) return base::Error::Wrap("upload failed", reply.error());
  if (refused) return refused;
  std::cout << base::Sprintf("Uploaded %s to %s\n", src, dest);
  return base::OK;
}

// A pod's path ("<PodID>:/path"): a word with a colon that is not plainly a
// local path (on Windows "C:\x" is one; a one-letter pod ID is then named
// with a path that does not start with a separator).
bool isPodWord(const std::string& word) {
  return word.find(':') != std::string::npos && !platform::IsLocalPathWord(word);
}

}  // namespace

void printFSUsage(std::ostream& out) {
  out << "Usage:\n"
      << base::PadRight("  tw fs ls <PodID>[:/path]", 45) << "List files inside pod\n"
      << base::PadRight("  tw fs cp <src> <dest>", 45) << "Copy files between local and pod (<PodID>:/path)\n"
      << base::PadRight("  tw fs rm <PodID>:/path [-r] [-f]", 45) << "Remove files inside pod\n"
      << "Flags:\n"
      << base::PadRight("  --json", 45) << "ls: the listing as JSON\n"
      << base::PadRight("  -r, -R, --recursive", 45) << "rm: a folder with everything in it\n"
      << base::PadRight("  -f, --force", 45) << "rm: no error for a path that is not there\n"
      << base::PadRight("  -rf, -fr", 45) << "rm: both\n";
}

const std::vector<FlagSpec>& FSListFlags() {
  static const std::vector<FlagSpec> flags = {JsonFlag()};
  return flags;
}

const std::vector<FlagSpec>& FSRemoveFlags() {
  static const std::vector<FlagSpec> flags = {{{"-r", "-R", "--recursive"}}, {{"-f", "--force"}}, {{"-rf", "-fr"}}};
  return flags;
}

PodPath parsePodAndPath(const std::string& word) {
  size_t colon = word.find(':');
  if (colon == std::string::npos) return {word, "/"};
  return {word.substr(0, colon), word.substr(colon + 1)};
}

base::Status RunFS(const std::vector<std::string>& args) {
  // The sub-commands run on their own; only the missing or unknown one is left.
  printFSUsage(std::cout);
  if (args.empty()) return base::OK;
  return base::Error("unknown fs subcommand " + base::Quote(args[0]));
}

base::Status runFSLs(const std::vector<std::string>& words) {
  const std::vector<FlagSpec>& flags = FSListFlags();
  if (auto err = CheckFlags(words, flags)) return err;
  const std::vector<std::string> args = PlainWords(words, flags);
  if (args.empty()) {
    printFSUsage(std::cout);
    return base::Error("pod ID is required");
  }
  PodPath pp = parsePodAndPath(args[0]);
  if (auto err = RefuseEmptyID(pp.pod_id, "pod ID")) return err;
  if (args.size() >= 2 && pp.path == "/") pp.path = args[1];

  config::Config cfg = loadSession();
  auto reply = ExecuteWithFailover(&cfg, kListRemoveTimeout, fsRequest("GET", "/deployments/fs/ls", podQuery(pp)));
  if (!reply) return reply.error();
  http::Response& res = *reply->response;
  const int status = res.status();
  auto body = res.ReadAllLenient();
  res.Close();
  if (!body) return body.error();
  if (status >= 400) {
    return base::Error(base::Sprintf("failed to list %s: %s", pp.path, base::Trim(*body)));
  }
  const std::string context = "failed to list " + pp.path;
  if (FlagGiven(words, flags, JsonFlag())) {
    // Read a record at a time: the whole reply is never built.
    auto document = ListAsJson(*body, {"data", "items"});
    if (!document) {
      if (res.BrokenOff()) return *res.BrokenOff();
      return base::Error::Wrap(context, document.error());
    }
    std::cout << *document << std::flush;
    return base::OK;
  }
  auto doc = DecodeReply(res, *body, context);
  if (!doc) return doc.error();

  auto row = [](const std::string& mode, const std::string& size, const std::string& mtime, const std::string& name) {
    return base::PadRight(base::Inert(mode), 12) + " " + base::PadRight(size, 10) + " " +
           base::PadRight(base::Inert(mtime), 22) + " " + base::Inert(name) + "\n";
  };
  std::string out = row("MODE", "SIZE", "MODIFIED", "NAME") + std::string(68, '-') + "\n";
  const base::Json& items = base::JsonMember(base::JsonMember(*doc, "data"), "items");
  if (auto err = CheckListElements(items, "data.items")) return base::Error::Wrap(context, *err);
  if (items.is_array()) {
    for (const auto& item : items) {
      std::string name = base::JsonString(item, "name");
      if (base::JsonBool(item, "isDir")) name += "/";
      out += row(base::JsonString(item, "mode"), std::to_string(base::JsonInt(item, "size")),
                 base::JsonString(item, "modTime"), name);
    }
  }
  std::cout << out << std::flush;
  return base::OK;
}

base::Status runFSCp(const std::vector<std::string>& words) {
  if (auto err = CheckFlags(words, {})) return err;
  const std::vector<std::string> args = PlainWords(words, {});
  if (args.size() < 2) {
    printFSUsage(std::cout);
    return base::Error("usage: tw fs cp <src> <dest>");
  }
  const std::string& src = args[0];
  const std::string& dest = args[1];
  for (const std::string* word : {&src, &dest}) {
    if (!isPodWord(*word)) continue;
    if (auto err = RefuseEmptyID(parsePodAndPath(*word).pod_id, "pod ID")) return err;
  }
  if (isPodWord(src) && !isPodWord(dest)) return download(src, dest);
  if (!isPodWord(src) && isPodWord(dest)) return upload(src, dest);
  return base::Error("either source or destination must specify <PodID>:/path");
}

base::Status runFSRm(const std::vector<std::string>& args) {
  if (auto err = CheckFlags(args, FSRemoveFlags())) return err;
  bool recursive = false;
  bool force = false;
  for (const auto& given : GivenFlags(args, FSRemoveFlags())) {
    if (given.Is("--recursive")) recursive = true;
    if (given.Is("--force")) force = true;
    if (given.Is("-rf")) recursive = force = true;
  }
  // After "--" a path that begins with "-" is the target too.
  const std::vector<std::string> plain = PlainWords(args, FSRemoveFlags(), LoneDash::Ignored);
  const bool haveTarget = !plain.empty();
  const std::string target = haveTarget ? plain.front() : std::string();
  if (!haveTarget || !isPodWord(target)) return base::Error("usage: tw fs rm <PodID>:/path [-r] [-f]");

  const PodPath pp = parsePodAndPath(target);
  if (auto err = RefuseEmptyID(pp.pod_id, "pod ID")) return err;
  base::FormValues query = podQuery(pp);
  query["force"] = {force ? "true" : "false"};
  query["recursive"] = {recursive ? "true" : "false"};
  config::Config cfg = loadSession();
  auto reply = ExecuteWithFailover(&cfg, kListRemoveTimeout, fsRequest("DELETE", "/deployments/fs/rm", query));
  if (!reply) return reply.error();
  http::Response& res = *reply->response;
  if (res.status() < 400) {
    res.Close();
    std::cout << base::Sprintf("Removed %s\n", target) << std::flush;
    return base::OK;
  }
  auto body = res.ReadAllLenient();
  res.Close();
  if (!body) return base::Error::Wrap("rm failed", body.error());
  return base::Error("rm failed: " + base::Trim(*body));
}

}  // namespace tw::cmd
