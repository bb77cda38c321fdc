// The JSON form of a domain record, as the deployment manager sends it:
// what tests and fuzz harnesses check the record's reader against.
#pragma once

#include "base/json.h"
#include "cmd/shared/records.h"

namespace tw::test {

// --- Interface ---

// Members in declared order; `cors` left out when null.
inline base::OrderedJson DomainInfoToJson(const cmd::DomainInfo& info) {
  base::OrderedJson j = base::OrderedJson::object();
  j["domain"] = info.Domain;
  j["port"] = info.Port;
  j["kind"] = info.Kind;
  j["primary"] = info.Primary;
  j["accessLog"] = info.AccessLog;
  if (!info.CORS.is_null()) j["cors"] = base::OrderedJson(info.CORS);
  return j;
}

}  // namespace tw::test
