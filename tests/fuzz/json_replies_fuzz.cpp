// The readers of the deployment manager's and the auth server's JSON
// replies, on any body: the deployment list and category lists (records in
// data.pods), the attach reply (one record in data), domain lists (data or
// data.domains), the DNS check, the job status, the removal reply, the user
// record and the session file. The job status reader is file-local in
// cmd/shared/deploy_job.cpp; its steps (envelope, lenient members, the domain list)
// are the exported readers below.
//
// Tables built from a reply must be safe to print: no control character but
// the line ends of the table itself, so that no value can start a line of
// its own. What is read back from its own JSON form must read the same.
#include <sstream>
#include <string>

#include "base/json.h"
#include "cmd/deployments.h"
#include "cmd/domains.h"
#include "cmd/my.h"
#include "cmd/pod.h"
#include "config/config.h"
#include "fuzz_check.h"
#include "records_json.h"

namespace {

using tw::base::Json;

size_t countLines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// No C0 control but tab and line feed, no DEL, no C1 control, no stray byte
// in the C1 range; line feeds are counted by the caller.
bool inert(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len;
    if (!tw::fuzz::DecodeUTF8(s, i, &cp, &len)) {
      cp = static_cast<unsigned char>(s[i]);
      len = 1;
    }
    if ((cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7f && cp <= 0x9f)) return false;
    i += len;
  }
  return true;
}

void checkTable(const std::string& table, size_t lines, const char* what) {
  FUZZ_CHECK(inert(table), what);
  FUZZ_CHECK(countLines(table) == lines, what);
}

void checkDomains(const std::vector<tw::cmd::DomainInfo>& domains) {
  for (const auto& d : domains) {
    const tw::cmd::DomainInfo back = tw::cmd::DomainInfoFromJson(Json(tw::test::DomainInfoToJson(d)));
    FUZZ_CHECK(back.Domain == d.Domain && back.Port == d.Port && back.Kind == d.Kind && back.Primary == d.Primary &&
                   back.AccessLog == d.AccessLog && back.CORS == d.CORS,
               "a domain record reads differently from its own JSON form");
  }
  std::ostringstream printed;
  tw::cmd::printDomainList(domains, printed);
  checkTable(printed.str(), domains.empty() ? 1 : domains.size() + 2, "domain table");
  const std::string summary = tw::cmd::domainsSummary(domains);
  checkTable(summary, 0, "domain summary cell");
}

void checkRecords(const std::vector<tw::cmd::PodListRecord>& pods) {
  checkTable(tw::cmd::FormatDeploymentsTable(pods), pods.size() + 2, "deployments table");
  for (const char* path : {"/deployments/pod", "/deployments/db", "/deployments/dbui"}) {
    checkTable(tw::cmd::FormatCategoryTable(path, "Title", pods), pods.empty() ? 2 : pods.size() + 3, "category table");
  }
  for (const auto& p : pods) checkDomains(p.Domains);
}

void checkEnvelope(const Json& root) {
  const Json& data = tw::base::JsonMember(root, "data");

  std::vector<tw::cmd::PodListRecord> pods;
  const Json& list = tw::base::JsonMember(data, "pods");
  if (list.is_array()) {
    for (const Json& item : list) pods.push_back(tw::cmd::PodListRecordFromJson(item));
  }
  pods.push_back(tw::cmd::PodListRecordFromJson(data));
  checkRecords(pods);

  checkDomains(tw::cmd::DomainListFromJson(data));
  checkDomains(tw::cmd::DomainListFromJson(tw::base::JsonMember(data, "domains")));

  // The job status: the members the poll reads from data.
  (void)tw::base::JsonString(data, "deploymentId");
  (void)tw::base::JsonString(data, "status");
  (void)tw::base::JsonInt(data, "internalPort");
  (void)tw::base::JsonInt(data, "externalPort");
  (void)tw::base::JsonString(data, "error");

  tw::cmd::domainCheck check;
  if (tw::cmd::DecodeDomainCheck(data, &check)) (void)check.Describe();

  // As the user record of a session file: what tw writes of it reads back the same.
  tw::config::Config first;
  if (tw::config::DecodeConfig(tw::base::DumpJson(Json{{"user", data}}), &first)) {
    tw::config::Config again;
    FUZZ_CHECK(tw::config::DecodeConfig(tw::config::EncodeConfig(first), &again), "a session tw wrote does not read");
    const tw::config::UserInfo& user = first.User;
    const tw::config::UserInfo& back = again.User;
    FUZZ_CHECK(back.UserID == user.UserID && back.VelmoraID == user.VelmoraID && back.Username == user.Username &&
                   back.Name == user.Name && back.Email == user.Email && back.Roles == user.Roles &&
                   back.Avatar == user.Avatar,
               "a user record reads differently from its own JSON form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(tw::fuzz::AsText(data, size));

  if (auto parsed = tw::base::ParseJson(text)) {
    checkEnvelope(*parsed);
    // Some replies carry the record at the top level.
    checkRecords({tw::cmd::PodListRecordFromJson(*parsed)});
    (void)tw::base::DumpJson(*parsed);
  }

  // The list read a record at a time says what the whole document says: the
  // same document for --json, the same records for the tables.
  if (auto whole = tw::base::ParseOrderedJson(text)) {
    const tw::base::OrderedJson* list = &*whole;
    for (const char* key : {"data", "pods"}) {
      if (list == nullptr || !list->is_object() || !list->contains(key)) {
        list = nullptr;
        break;
      }
      list = &list->at(key);
    }
    bool objects = true;
    if (list != nullptr && list->is_array()) {
      for (const auto& item : *list) objects = objects && item.is_object();
    }
    const size_t budget = tw::base::ListBudget(text.size());
    auto document = tw::base::ListAsOutputDocument(text, {"data", "pods"}, budget);
    auto records = tw::cmd::PodRecordsFromReply(text);
    const bool twice = document.ok() ? false : document.error().message().find("appears twice") != std::string::npos;
    if (!twice) {
      FUZZ_CHECK(document.ok() == objects, "the list reader and the whole document disagree on the records");
      FUZZ_CHECK(records.ok() == objects, "the record reader and the whole document disagree on the records");
      if (document.ok()) {
        const bool isList = list != nullptr && list->is_array();
        FUZZ_CHECK(*document == (isList ? tw::base::DumpJsonForOutput(*list) : std::string("[]\n")),
                   "the list document differs from the whole document's list");
        FUZZ_CHECK(records->size() == (isList ? list->size() : 0), "the record count differs");
      }
    }
  }

  tw::cmd::PodDeleteResponse removal;
  (void)tw::cmd::DecodePodDeleteResponse(text, &removal);

  // The session file: what is written back reads the same and writes the same.
  tw::config::Config cfg;
  if (tw::config::DecodeConfig(text, &cfg)) {
    const std::string once = tw::config::EncodeConfig(cfg);
    tw::config::Config again;
    FUZZ_CHECK(tw::config::DecodeConfig(once, &again), "a written session file cannot be read back");
    FUZZ_CHECK(tw::config::EncodeConfig(again) == once, "a session file changes when written again");
  }
  return 0;
}
