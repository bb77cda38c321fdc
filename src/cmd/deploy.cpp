// The deploy command: reads its words, decides what kind of source it was
// given, and hands it to packaging and submission.
#include "cmd/deploy.h"

#include <algorithm>
#include <iostream>

#include "base/text.h"
#include "cmd/deploy_submit.h"
#include "cmd/shared/catalog.h"
#include "cmd/shared/project_payload.h"
#include "cmd/shared/upload.h"
#include "cmd/shared/words.h"
#include "config/project.h"
#include "platform/platform.h"

namespace tw::cmd {
namespace {

// A flag that takes a value: the "=" forms (value after the first "=") and,
// when `separate` holds, the bare word with the value in the next word.
struct ValueFlag {
  std::vector<const char*> names;
  bool separate;
  void (*set)(DeployOptions&, const std::string&);
};

// The order matters: it is the order in which a word is compared.
const std::vector<ValueFlag>& valueFlags() {
  static const std::vector<ValueFlag> flags = {
      {{"--port", "-p"}, true, [](DeployOptions& o, const std::string& v) { o.port = ParsePort(v); }},
      {{"--template", "-t"}, true, [](DeployOptions& o, const std::string& v) { o.templateName = v; }},
      {{"--image"}, true, [](DeployOptions& o, const std::string& v) { o.image = v; }},
      {{"--stack"}, true, [](DeployOptions& o, const std::string& v) { o.stack = base::ToLower(base::Trim(v)); }},
      {{"--node"}, true, [](DeployOptions& o, const std::string& v) { o.node = base::Trim(v); }},
      {{"--mounts", "--mount", "--volume"},
       true,
       [](DeployOptions& o, const std::string& v) { o.mounts = base::Trim(v); }},
      // A token in the next word is taken as the token too: never as a name,
      // which would be sent and shown.
      {{"--type"}, true, [](DeployOptions& o, const std::string& v) { o.gitType = v; }},
      {{"--token"}, true, [](DeployOptions& o, const std::string& v) { o.token = v; }},
      {{"--key"},
       true,
       [](DeployOptions& o, const std::string& v) {
         // The value names a key file; when it cannot be read the text is
         // taken to be the key itself. A key file is small; a larger one,
         // or a pipe, is no key file.
         auto content = platform::ReadFileLimited(v, 1 << 20);
         o.deployKey = content ? *content : v;
       }},
  };
  return flags;
}

bool isURLSource(const std::string& source) {
  return base::HasPrefix(source, "http://") || base::HasPrefix(source, "https://") || base::HasPrefix(source, "git@");
}

// Separators of path elements on this platform ("/" reads as one everywhere).
bool isSep(char c) { return c == '/' || c == platform::PathSeparator(); }

// The last element of a path, trailing separators ignored.
std::string lastElement(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  if (end == 0) return path.empty() ? "." : std::string(1, path[0]);
  size_t start = end;
  while (start > 0 && !isSep(path[start - 1])) --start;
  return path.substr(start, end - start);
}

// The name without its final extension: "site.zip" -> "site", "app.tar.gz"
// -> "app.tar".
std::string withoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string lowerTemplateName(const std::string& source) {
  std::string lowered = base::ToLower(source);
  for (const auto& t : KnownTemplates()) {
    if (t == lowered) return lowered;
  }
  return "";
}

// A name derived from a folder, file or repository must still hold
// something the platform can make a host name of (ASCII letters and
// digits): otherwise the deploy would write its files and upload everything
// only to be refused for a missing pod name.
base::Status checkDerivedName(const std::string& name, const std::string& from, const std::string& source) {
  const bool usable = std::any_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (usable) return base::OK;
  return base::Error("cannot derive a pod name from " + base::Quote(from) + ": give one, e.g. tw deploy " + source +
                     " <name>");
}

DeploySource webApp(const std::string& name, const std::string& templateName, int64_t port) {
  DeploySource src;
  src.kind = SourceKind::WebApp;
  src.podName = name;
  src.templateName = templateName;
  src.fields =
      base::Json{{"pod_name", name}, {"deployment_type", "webapp"}, {"template", templateName}, {"port", port}};
  return src;
}

}  // namespace

const std::vector<FlagSpec>& DeployFlags() {
  static const std::vector<FlagSpec> flags = [] {
    std::vector<FlagSpec> out;
    for (const auto& flag : valueFlags()) {
      out.push_back({std::vector<std::string>(flag.names.begin(), flag.names.end()), true, flag.separate});
      if (out.back().names.front() == "--template") out.back().values = KnownTemplates();
    }
    out.push_back({{"--private"}});
    out.push_back({{"--json"}});
    out.push_back({{"--detach"}});
    out.push_back({{"--dry-run"}});
    out.push_back({{"-z"}});
    return out;
  }();
  return flags;
}

DeployOptions ParseDeployArgs(const std::vector<std::string>& words) {
  DeployOptions opts;
  for (const auto& given : GivenFlags(words, DeployFlags())) {
    for (const auto& flag : valueFlags()) {
      if (given.Is(flag.names.front())) flag.set(opts, given.value);
    }
    if (given.Is("--private")) opts.isPrivate = true;
    if (given.Is("--json")) opts.jsonOutput = true;
    if (given.Is("--dry-run")) opts.dryRun = true;
    if (given.Is("--detach")) opts.detach = true;
    if (given.Is("-z")) opts.nulList = true;
  }
  opts.positional = PlainWords(words, DeployFlags(), LoneDash::Ignored);
  return opts;
}

void PrintDeployUsage(std::ostream& out) {
  out << "Usage: tw deploy [source] [name] [flags]\n"
         "Sources: local directory (.), Git URL, Archive (.tar, .tar.gz, .zip), or WebApp template\n"
         "Flags:\n"
         "  -p, --port=<port>         Internal container port\n"
         "      --private             No public domain (add domains later with: tw domains <id> add)\n"
         "  -t, --template=<tpl>      WebApp template (wordpress, prestashop, ghost, nextcloud, ...)\n"
         "      --image=<image>       Pre-built container registry image\n"
         "      --stack=<stack>       node|python|go|rust|dockerfile (built on a build node), "
         "static|php (no build); default: detect\n"
         "      --node=<node_id>      Worker node to deploy to (wk4, wk5, wk9)\n"
         "      --mounts=<paths>      Persistent volume mounts (comma-separated container paths)\n"
         "      --type=<git_type>     public | private\n"
         "      --token=<pat>         Personal Access Token for private Git repo\n"
         "      --key=<ssh_key_path>  SSH Deploy Key file for private Git repo\n"
         "      --json                Output JSON result (with --dry-run: the list as a JSON array)\n"
         "      --detach              Submit and return without waiting for the build\n"
         "      --dry-run             List what a directory deploy would pack; send nothing\n"
         "  -z                        With --dry-run: names unquoted, each ended by a NUL byte\n";
}

std::string GitPodName(const std::string& url) {
  std::string s = url;
  if (base::HasSuffix(s, ".git")) s.resize(s.size() - 4);
  return lastElement(s);
}

base::Result<DeploySource> ClassifySource(const DeployOptions& opts) {
  const std::string source = opts.positional.empty() ? "." : opts.positional[0];
  std::string name = opts.positional.size() > 1 ? opts.positional[1] : "";

  if (!opts.image.empty()) {
    // The source word, if any, only names the pod.
    if (name.empty()) {
      name = !opts.positional.empty() && source != "." && !source.empty() ? source : "img-app";
    }
    DeploySource src;
    src.kind = SourceKind::Image;
    src.podName = name;
    src.fields =
        base::Json{{"pod_name", name}, {"deployment_type", "image"}, {"image", opts.image}, {"port", opts.port}};
    return src;
  }

  if (!opts.templateName.empty() && !isURLSource(source)) {
    auto st = platform::Stat(source);
    const bool missing = !st && st.error().Is(base::ErrorKind::NotFound);
    if (source == "." || source == opts.templateName || missing) {
      if (name.empty()) {
        name = source == "." || source == opts.templateName ? opts.templateName + "-app" : source;
      }
      return webApp(name, opts.templateName, opts.port);
    }
    // An existing path: it is deployed, and the template travels with it.
  }

  if (isURLSource(source)) {
    if (name.empty()) {
      name = GitPodName(source);
      if (auto err = checkDerivedName(name, name, source)) return *err;
    }
    const bool isPrivate = base::EqualFold(opts.gitType, "private") || !opts.token.empty() || !opts.deployKey.empty();
    DeploySource src;
    src.kind = SourceKind::Git;
    src.podName = name;
    src.fields = base::Json{{"pod_name", name},
                            {"deployment_type", isPrivate ? "git_private" : "git_public"},
                            {"git_url", source},
                            {"git_type", opts.gitType},
                            {"stack", opts.stack},
                            {"access_token", opts.token},
                            {"deploy_key", opts.deployKey},
                            {"port", opts.port},
                            {"template", opts.templateName}};
    return src;
  }

  auto st = platform::Stat(source);
  if (!st) {
    if (std::string tmpl = lowerTemplateName(source); !tmpl.empty()) {
      return webApp(name.empty() ? tmpl + "-app" : name, tmpl, opts.port);
    }
    return base::Error::Wrap("local source path '" + source + "' not found", st.error());
  }

  DeploySource src;
  src.path = source;
  src.templateName = opts.templateName;
  if (st->kind == platform::FileInfo::Kind::Directory) {
    src.kind = SourceKind::Directory;
    if (name.empty()) {
      const std::string folder = lastElement(platform::AbsolutePath(source));
      name = folder;
      if (auto err = checkDerivedName(name, folder, source)) return *err;
    }
  } else {
    src.kind = SourceKind::Archive;
    if (name.empty()) {
      const std::string file = lastElement(source);
      name = withoutExtension(file);
      if (auto err = checkDerivedName(name, file, source)) return *err;
    }
  }
  src.podName = name;
  return src;
}

base::Status RunDeploy(const std::vector<std::string>& words) {
  const DeployOptions opts = ParseDeployArgs(words);
  // A mistyped flag (--prvate) must not deploy something public. -z only
  // shapes a dry run's list.
  std::vector<FlagSpec> flags = DeployFlags();
  if (!opts.dryRun) flags.pop_back();
  if (auto err = CheckFlags(words, flags)) return err;

  // A session that cannot be loaded is not fatal: the request goes out
  // without authentication and the service says what it thinks of that.
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &*loaded : nullptr;

  auto src = ClassifySource(opts);
  if (!src) return src.error();
  if (opts.dryRun) {
    if (src->kind != SourceKind::Directory) {
      return base::Error("--dry-run lists the files a directory deploy packs; this deploy packs none");
    }
    auto format = DryRunFormat(opts.nulList, opts.jsonOutput);
    if (!format) return format.error();
    // As the deploy would pack it, .env.tw included when it would be written.
    auto entries = CollectProject(src->path, /*plannedEnvTw=*/true);
    if (!entries) return entries.error();
    PrintPackEntries(*entries, *format);
    return base::OK;
  }
  // Deploying a linked folder again makes a second deployment and links the
  // folder to it: said, since a code sync was the likelier wish.
  if (src->kind == SourceKind::Directory) {
    if (const std::string linked = config::FindDeploymentID(src->path); !linked.empty()) {
      std::cerr << "warning: this folder is deployed as " << base::Inert(linked) << "; tw update syncs it\n";
    }
  }

  switch (src->kind) {
    case SourceKind::Image:
    case SourceKind::WebApp:
    case SourceKind::Git:
      return submitJSONDeploy(cfg, opts, std::move(src->fields));
    case SourceKind::Directory: {
      ensureLocalTwFiles(src->path);
      // The whole tree is walked before anything is sent: an unreadable
      // folder or file stops the deploy here.
      auto entries = CollectProject(src->path);
      if (!entries) return entries.error();
      ProjectPayload payload(std::move(*entries));
      return submitMultipartDeploy(
          cfg, opts,
          {.podName = src->podName, .fileName = "source.tar.gz", .projectDir = src->path, .payload = payload});
    }
    case SourceKind::Archive: {
      FilePayload payload(src->path);
      return submitMultipartDeploy(
          cfg, opts,
          {.podName = src->podName, .fileName = lastElement(src->path), .projectDir = "", .payload = payload});
    }
  }
  return base::OK;
}

}  // namespace tw::cmd
