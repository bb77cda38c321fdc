// Uploads: a body made while it is sent, and what becomes of a payload that
// fails on the way.
#include "cmd/shared/upload.h"

#include <gtest/gtest.h>

#include "base/chunks.h"
#include "fake_server.h"
#include "scoped_env.h"

namespace tw::cmd {
namespace {

using test::ScopedEnv;

// Writes `before` bytes, then fails as a file that shrank while it was read.
class FailingPayload : public Payload {
 public:
  explicit FailingPayload(size_t before) : before_(before) {}
  base::Status Write(const base::GzipSink& out) override {
    const std::string block(64 * 1024, 'z');
    for (size_t n = 0; n < before_; n += block.size()) {
      if (auto err = out(block.data(), block.size())) return err;
    }
    return base::Error("read app/data.bin: file shrank while being archived (10 bytes missing)");
  }

 private:
  size_t before_;
};

// A payload that fails is reported as it is, whether it fails before the
// upload starts or while it is being sent (and after a base URL failed
// over): no server gets a whole request.
TEST(Upload, PayloadErrorIsReturnedUnchangedAndNothingWholeIsSent) {
  test::FakeServer busy, dm;
  busy.OnReply("POST", "/deployments/pod", test::Reply::Text(503, "busy"));
  dm.OnReply("POST", "/deployments/pod", test::Reply::Json(200, R"({"data":{"deploymentId":"d-1"}})"));
  ScopedEnv env;
  env.Set("TW_DEPLOYMENT_MANAGER", busy.url() + "," + dm.url());
  env.Set("TW_NO_PROGRESS", "1");
  struct Case {
    const char* name;
    size_t before;  // bytes written before the failure
  } cases[] = {{"at once", 0}, {"after the first chunks", 3 * base::GrowingBytes::kChunk}};
  for (const auto& c : cases) {
    FailingPayload payload(c.before);
    base::Status err = SendUpload(nullptr, {.pathAndQuery = "/deployments/pod",
                                            .contentType = "multipart/form-data; boundary=b",
                                            .head = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n",
                                            .tail = "\r\n--b--\r\n",
                                            .payload = payload,
                                            .jsonOutput = false,
                                            .projectDir = ""});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->message(), "read app/data.bin: file shrank while being archived (10 bytes missing)") << c.name;
  }
  EXPECT_TRUE(busy.requests("POST", "/deployments/pod").empty());
  EXPECT_TRUE(dm.requests("POST", "/deployments/pod").empty());
}

}  // namespace
}  // namespace tw::cmd
