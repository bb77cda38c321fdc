// The my command: one list call per category and one titled table. The
// database tables show login credentials in the clear; that is their purpose.
#include "cmd/my.h"

#include <chrono>
#include <iostream>

#include "base/json.h"
#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/records.h"
#include "cmd/shared/words.h"
#include "config/config.h"
#include "http/http.h"

namespace tw::cmd {
namespace {

constexpr std::chrono::seconds kCategoryTimeout{20};

struct Category {
  std::vector<const char*> words;
  const char* path;
  const char* title;
};

const Category kCategories[] = {
    {{"pod", "pods", "deployment", "deployments"}, "/deployments/pod", "Application Pods"},
    {{"db", "dbs", "database", "databases"}, "/deployments/db", "Attached Databases"},
    {{"dbui", "dbuis", "ui", "uis"}, "/deployments/dbui", "Database Management UIs"},
};

// Cells padded to a minimum width in characters; the last cell is unpadded.
// Cells come from the server: made inert before they reach the terminal.
std::string row(const std::vector<std::pair<std::string, size_t>>& cells, const std::string& last) {
  std::string line;
  for (const auto& [text, width] : cells) line += base::PadRight(base::Inert(text), width) + " ";
  return line + base::Inert(last) + "\n";
}

std::string idCell(const PodListRecord& p) { return p.DeploymentID.empty() ? p.PodID : p.DeploymentID; }

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string credentialsTable(const std::vector<PodListRecord>& pods) {
  std::string out = row(
      {{"ID", 16}, {"NAME", 22}, {"ENGINE", 14}, {"DATABASE", 16}, {"USERNAME", 16}, {"PASSWORD", 26}}, "HOST / URL");
  out += std::string(125, '-') + "\n";
  for (const auto& p : pods) {
    std::string host;
    if (!p.Domains.empty()) {
      host = domainsSummary(p.Domains);
    } else if (!p.DBHost.empty()) {
      host = base::Sprintf("%s:%lld", p.DBHost, static_cast<long long>(p.DBPort));
    } else {
      host = base::Sprintf("port %lld", static_cast<long long>(p.ExternalPort));
    }
    out += row({{idCell(p), 16},
                {p.PodName, 22},
                {p.Engine, 14},
                {orDash(p.DBName), 16},
                {orDash(p.DBUser), 16},
                {orDash(p.DBPass), 26}},
               host);
  }
  return out;
}

std::string podTable(const std::vector<PodListRecord>& pods) {
  std::string out = row({{"ID", 16}, {"NAME", 24}, {"ENGINE", 16}, {"STATUS", 10}}, "DOMAIN / PORT");
  out += std::string(88, '-') + "\n";
  for (const auto& p : pods) {
    const std::string last = p.Domains.empty() ? base::Sprintf("port %lld", static_cast<long long>(p.ExternalPort))
                                               : domainsSummary(p.Domains);
    out += row({{idCell(p), 16}, {p.PodName, 24}, {p.Engine, 16}, {p.Status, 10}}, last);
  }
  return out;
}

// The `pods` of the category reply; fails only when the body is no JSON
// object (an envelope without `pods` is a list without elements).
// A reply (which has decoded) is an object, or null.
base::Status checkCategoryReply(const std::string& body) {
  const std::string text = base::Trim(body);
  if (!text.empty() && text[0] != '{' && text != "null") return base::Error("reply is not a JSON object");
  return base::OK;
}

}  // namespace

void PrintMyUsage(std::ostream& out) {
  out << "Usage: tw my <pod|db|dbui>\n"
         "Categories:\n"
         "  pod     List your main application pods\n"
         "  db      List your attached databases & login credentials\n"
         "  dbui    List your attached database management UIs & login credentials\n"
         "Flags:\n"
         "  --json  The list as JSON, as the service sends it\n";
}

std::string FormatCategoryTable(const std::string& path, const std::string& title,
                                const std::vector<PodListRecord>& pods) {
  std::string out = base::Sprintf("=== %s (%d) ===\n", title, static_cast<int>(pods.size()));
  if (pods.empty()) return out + "  (none)\n";
  if (path == "/deployments/db" || path == "/deployments/dbui") return out + credentialsTable(pods);
  return out + podTable(pods);
}

base::Status RunMy(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "help") {
    PrintMyUsage(std::cout);
    return base::OK;
  }
  const std::vector<FlagSpec> flags = {JsonFlag()};
  if (auto err = CheckFlags(words, flags)) return err;
  const std::vector<std::string> plain = PlainWords(words, flags);
  if (plain.empty()) {
    PrintMyUsage(std::cout);
    return base::OK;
  }
  const bool json = FlagGiven(words, flags, JsonFlag());
  const std::string word = base::ToLower(base::Trim(plain[0]));
  for (const auto& c : kCategories) {
    for (const char* w : c.words) {
      if (word == w) return runCategoryList(c.path, c.title, json);
    }
  }
  return base::Error(base::Sprintf("unknown category '%s'. Supported categories: pod, db, dbui", word));
}

base::Status runCategoryList(const std::string& path, const std::string& title, bool json) {
  // A session that does not load only means the request goes without one.
  auto loaded = config::Load();
  config::Config* cfg = loaded ? &loaded.value() : nullptr;

  auto reply = CallExpectingSuccess(
      cfg, kCategoryTimeout,
      [&](const std::string& base_url) -> base::Result<http::Request> {
        http::Request req;
        req.method = "GET";
        req.url = base_url + path;
        return req;
      },
      ListRefused);
  if (!reply) return reply.error();
  const std::string& body = reply->body;

  auto failed = [&](const base::Error& err) -> base::Error {
    if (reply->brokenOff) return *reply->brokenOff;
    return base::Error::Wrap(base::Sprintf("failed to parse %s", title), err);
  };
  // The records are read one at a time; the whole reply is never built.
  if (json) {
    auto document = ListAsJson(body, {"data", "pods"});
    if (!document) return failed(document.error());
    if (auto err = checkCategoryReply(body)) return failed(*err);
    std::cout << *document;
    return base::OK;
  }
  auto pods = PodRecordsFromReply(body);
  if (!pods) return failed(pods.error());
  if (auto err = checkCategoryReply(body)) return failed(*err);
  std::cout << FormatCategoryTable(path, title, *pods);
  return base::OK;
}

}  // namespace tw::cmd
