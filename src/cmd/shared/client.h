// Deployment-manager access: the ordered base URL list and the failover
// executor through which every deployment-manager request goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "config/config.h"
#include "http/http.h"

namespace tw::cmd {

// --- Interface ---

// Builds the request for one base URL; called once per attempt, so each call
// must produce a complete request (body included).
using RequestBuilder = std::function<base::Result<http::Request>(const std::string& base_url)>;

struct FailoverReply {
  std::unique_ptr<http::Response> response;  // body unread; the caller closes it
  std::string baseURL;                       // the base URL that answered
};

// A builder of POST requests carrying a JSON body to base URL + path; the
// body is encoded once by the caller and copied into each attempt.
RequestBuilder JsonPost(std::string path, std::string body);

// Decodes a reply's JSON text; when it does not decode because the exchange
// broke off (time-out, dropped connection), that is the error reported.
// The records a list reply holds under the members `path` ("data", "pods"),
// exactly as the server sent them and in its order, as the document that
// `--json` prints; an empty list when the reply holds no list there. Read a
// record at a time within the reply's memory budget; a record that is no
// object is a malformed reply.
base::Result<std::string> ListAsJson(const std::string& body, const std::vector<std::string>& path);

// A list whose elements are not all objects is a malformed reply ("element 2
// of data.items is not an object"), never a blank row.
base::Status CheckListElements(const base::Json& list, const std::string& where);

base::Result<base::Json> DecodeReply(const http::Response& response, const std::string& text,
                                     const std::string& context);

// The error of a list request that the server refused (status 400 or more):
// the envelope's message when the body is one, else the trimmed body; a 401
// that outlived the renewal says how to sign in.
base::Error ListRefused(int status, const std::string& body);

// Trims, drops trailing "/", adds "https://" when no http(s) scheme is given
// (in any letter case); empty when nothing is left.
std::string getNormalizedServerURL(const std::string& raw);
// The override, then TW_DEPLOYMENT_MANAGER, then the record's value: split at
// ",", normalised, de-duplicated, in that order. `cfg` may be null. A piece
// with another scheme than http(s) fails the list, naming where it came from.
base::Result<std::vector<std::string>> GetDeploymentManagerURLs(const config::Config* cfg);
// Sends the built request to each base URL in turn until one answers with
// something other than a transport error or 502/503/504; renews the token
// once on a 401. A zero or negative time-out means 60 s. `cfg` may be null.
base::Result<FailoverReply> ExecuteWithFailover(config::Config* cfg, std::chrono::milliseconds timeout,
                                                const RequestBuilder& build);
// The same for uploads and downloads, whose limits are for starting and for
// stalls rather than for the whole transfer.
base::Result<FailoverReply> ExecuteWithFailover(config::Config* cfg, http::TimeLimits limits,
                                                const RequestBuilder& build);

// A reply that succeeded, read whole and closed.
struct SuccessReply {
  std::string body;
  // Set when the exchange broke off before the end: what arrived is in body.
  std::optional<base::Error> brokenOff;
};

// What a command says of a reply with status 400 or more, from the status
// and the whole body.
using Refusal = std::function<base::Error(int status, const std::string& body)>;
// "<what> (HTTP <status>): <trimmed body>", the words of most commands.
Refusal RefusedAs(std::string what);

// Sends through ExecuteWithFailover, reads the reply whole (within the read
// cap) and closes it; a status of 400 or more is `refused`'s error.
base::Result<SuccessReply> CallExpectingSuccess(config::Config* cfg, http::TimeLimits limits,
                                                const RequestBuilder& build, const Refusal& refused);
base::Result<SuccessReply> CallExpectingSuccess(config::Config* cfg, std::chrono::milliseconds timeout,
                                                const RequestBuilder& build, const Refusal& refused);

// The limits of every transfer of a project or of files (a deploy's upload,
// a code sync, a copy into or out of a pod): 120 s to start (connect, send,
// first reply byte) and for the reply after the last byte sent, then at most
// 60 s without a byte moving either way; never cut for taking long as a whole.
inline const http::TimeLimits kTransferLimits =
    http::TimeLimits::Streaming(std::chrono::seconds(120), std::chrono::seconds(60));

}  // namespace tw::cmd
