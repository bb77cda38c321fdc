// The `domains` command: a deployment's public names, their options and CORS
// policy, and the DNS check.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/shared/records.h"
#include "cmd/shared/words.h"

namespace tw::cmd {

// --- Interface ---

// Options that follow a domains action.
struct domainFlags {
  int64_t port = 0;
  std::optional<base::Json> cors;  // the CORS object, built only with origins
  bool noCORS = false;
  std::optional<bool> accessLog;
  std::optional<bool> primary;
  std::vector<std::string> corsMethods;
  std::vector<std::string> corsHdrs;
  bool corsCreds = false;
  int64_t corsMaxAge = 0;
  bool json = false;  // the list as the server sent it (list only)
  std::vector<std::string> positional;
};

// Comma-separated list: pieces trimmed, empty pieces dropped.
std::vector<std::string> splitCSV(std::string_view s);
// Reads the words left to right; the first failing word ends the parse.
base::Result<domainFlags> parseDomainFlags(const std::vector<std::string>& words);
// The flags parseDomainFlags reads, as help and completion name them: the
// list's, and those of add and set.
const std::vector<FlagSpec>& DomainListFlags();
const std::vector<FlagSpec>& DomainChangeFlags();

// The deployment manager's DNS check of one name.
struct domainCheck {
  std::string Domain;
  std::vector<std::string> TargetIPs;
  std::string PointTo;
  bool Verified = false;
  std::vector<std::string> FoundAddrs;
  std::string Reason;
  std::string Diagnosis;
  std::string Instructs;

  // What is wrong and which DNS records to set, without a final line end;
  // the server's values in it are made inert.
  std::string Describe() const;
};

// Fills `out` with what can be read from `data`; false when `data` is not an
// object (null counts as an empty one) or a member has the wrong type.
bool DecodeDomainCheck(const base::Json& data, domainCheck* out);

// The domain table, or the private line for an empty list.
void printDomainList(const std::vector<DomainInfo>& domains, std::ostream& out = std::cout);
void printDomainsUsage(std::ostream& out = std::cout);

// `tw domains <deploymentId> [<action> [<domain>] [options]]`
base::Status RunDomains(const std::vector<std::string>& words);

}  // namespace tw::cmd
