// The deployments command: the table of the user's deployments, and the
// attachment of a database or a database UI to a deployment.
#include "cmd/deployments.h"

#include "base/text.h"
#include "cmd/shared/client.h"
#include "cmd/shared/words.h"
#include "config/config.h"

namespace tw::cmd {
namespace {

// Lists deployments and attaches a database or its UI to one of them, printing the outcome to
// standard output. Both actions check their words before loading the configuration, and go on with
// a null pointer when loading fails. The list comes out either as the fetched document or as a
// table; an attach posts one JSON request and prints the record found in the reply.
constexpr std::chrono::milliseconds kAttachTimeout{60000};

// Cells come from the server: made inert before they reach the terminal.
std::string tableLine(const std::string& id, const std::string& name, const std::string& status,
                      const std::string& port, const std::string& domain) {
  // The first four columns with their spaces take 64 characters; the domain comes last and needs
  // no padding. The port is not made inert because callers pass only a fixed heading or a
  // formatted number.
  return base::PadRight(base::Inert(id), 16) + " " + base::PadRight(base::Inert(name), 22) + " " +
         base::PadRight(base::Inert(status), 10) + " " + base::PadRight(port, 12) + " " + base::Inert(domain) + "\n";
}

}  // namespace

std::string FormatDeploymentsTable(const std::vector<PodListRecord>& pods) {
  std::string out = tableLine("DEPLOYMENT ID", "POD NAME", "STATUS", "PORT", "DOMAIN");
  // 88 is the 64 characters before the domain column plus 24 for the domain itself.
  out += std::string(88, '-') + "\n";
  for (const auto& p : pods) {
    // A record without a deployment ID is shown under its pod ID, so the first column still
    // identifies it.
    out += tableLine(p.DeploymentID.empty() ? p.PodID : p.DeploymentID, p.PodName, p.Status,
                     std::to_string(p.ExternalPort), domainsSummary(p.Domains));
  }
  return out;
}

void printDeploymentsUsage(std::ostream& out) {
  out << "Usage:\n"
         "  tw deployments [ls]                                  List all active deployments\n"
         "  tw deployments attach db <name> <deploymentId>       Attach a database "
         "(shared-mariadb, mariadb, postgres, mongodb, valkey)\n"
         "  tw deployments attach dbui <name> <dbDeploymentId>   Attach a DB UI "
         "(phpmyadmin, pgadmin, mongo-express, redis-commander)\n"
         "Flags:\n"
         "  --json                                               ls: the list as JSON\n";
}

const std::vector<FlagSpec>& ListFlags() {
  static const std::vector<FlagSpec> flags = {JsonFlag()};
  return flags;
}

base::Status RunDeployments(const std::vector<std::string>& words) {
  // "ls" and "attach" run on their own, and "ls" is the default; the list's
  // flags may also come without the word "ls".
  if (!words.empty() && base::HasPrefix(words[0], "-")) return runDeploymentsList(words);
  // Whatever does not begin with "-" gets the usage. No words or "help" end well; another word
  // also returns an error after the usage.
  printDeploymentsUsage();
  if (words.empty() || words[0] == "help") return base::OK;
  return base::Error("unknown deployments subcommand " + base::Quote(words[0]));
}

base::Status runDeploymentsList(const std::vector<std::string>& words) {
  if (auto err = CheckFlags(words, ListFlags())) return err;
  auto loaded = config::Load();
  const bool json = FlagGiven(words, ListFlags(), JsonFlag());
  // A configuration that did not load is not an error here: the fetch is called with null, and its
  // result decides.
  auto list = FetchDeployments(loaded ? &*loaded : nullptr, json);
  if (!list) return list.error();
  // Tested before the empty case, so that a script asking for JSON gets the document and not the
  // sentence for an empty list.
  if (json) {
    std::cout << list->document;
    return base::OK;
  }
  const std::vector<PodListRecord>& records = list->records;
  if (records.empty()) {
    std::cout << "No deployments found.\n";
    return base::OK;
  }
  std::cout << FormatDeploymentsTable(records);
  return base::OK;
}

base::Status runDeploymentsAttach(const std::vector<std::string>& given) {
  if (auto err = CheckFlags(given, {})) return err;
  const std::vector<std::string> words = PlainWords(given, {});
  // Words beyond the third are ignored.
  if (words.size() < 3) {
    printDeploymentsUsage();
    return base::Error("usage: tw deployments attach <db|dbui> <name> <deploymentId>");
  }
  // Kind and name are matched without regard to case, so " DB " becomes "db"; the ID is only
  // trimmed, since its case may matter.
  const std::string kind = base::ToLower(base::Trim(words[0]));
  const std::string name = base::ToLower(base::Trim(words[1]));
  const std::string deploymentID = base::Trim(words[2]);
  if (auto err = RefuseEmptyID(deploymentID)) return err;
  // Only the kind is checked here; the name goes to the server as given, apart from trimming and
  // case.
  if (kind != "db" && kind != "dbui") {
    return base::Error("invalid attach type '" + kind + "'. Supported attach types: 'db' or 'dbui'");
  }

  auto loaded = config::Load();
  config::Config* cfg = loaded ? &*loaded : nullptr;
  const std::string body = base::DumpJson(base::Json{{"deploymentId", deploymentID}, {"name", name}, {"type", kind}});
  auto reply =
      CallExpectingSuccess(cfg, kAttachTimeout, JsonPost("/deployments/attach", body), RefusedAs("attach failed"));
  if (!reply) return reply.error();
  const std::string& text = reply->body;

  // The attachment has already succeeded at this point, so a body that is not JSON does not turn
  // it into a failure: the record keeps its defaults, and the lines below print empty values or
  // are left out.
  PodListRecord r;
  if (auto parsed = base::ParseJson(text)) r = PodListRecordFromJson(base::JsonMember(*parsed, "data"));
  std::string out = base::Sprintf("Attached %s (%s) successfully!\n", name, kind);
  out += "  ID:       " + base::Inert(r.DeploymentID) + "\n";
  out += "  Name:     " + base::Inert(r.PodName) + "\n";
  out += "  Status:   " + base::Inert(r.Status) + "\n";
  if (std::string domain = PrimaryDomain(r.Domains); !domain.empty()) {
    out += "  URL:      https://" + base::Inert(domain) + "\n";
  }
  if (!r.DBHost.empty()) {
    // The cast makes the argument match %lld whatever integer type the field has.
    out += base::Sprintf("  DB Host:  %s:%lld\n", base::Inert(r.DBHost), static_cast<long long>(r.DBPort));
  }
  // The new service's credentials are what the user attached it for.
  if (!r.DBName.empty()) out += "  Database: " + base::Inert(r.DBName) + "\n";
  if (!r.DBUser.empty()) out += "  Username: " + base::Inert(r.DBUser) + "\n";
  if (!r.DBPass.empty()) out += "  Password: " + base::Inert(r.DBPass) + "\n";
  std::cout << out;
  return base::OK;
}

}  // namespace tw::cmd
