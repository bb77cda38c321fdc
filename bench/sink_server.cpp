// A deployment manager for benchmarks on 127.0.0.1: it accepts uploads and
// throws their bytes away as they arrive (so that the server never limits
// the client being measured), says every job is running, and serves one
// archive file as the pod's download and, when given, one list reply as the
// deployments list.
//   bench_sink <archive-for-downloads> [deployments-list.json]
// prints the port, serves until killed
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Reads the body as it arrives and keeps none of it; a form is read part by
// part, as the server library wants it.
void discard(const httplib::Request& req, const httplib::ContentReader& reader) {
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
  } else {
    reader([](const char*, size_t) { return true; });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: bench_sink <archive-for-downloads> [deployments-list.json]\n";
    return 2;
  }
  const std::string archive = argv[1];
  std::string list = R"({"success":true,"data":{"pods":[]}})";
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  httplib::Server srv;
  const char* kAccepted = R"({"success":true,"data":{"deploymentId":"bench-1","status":"queued"}})";
  const char* kRunning = R"({"success":true,"data":{"deploymentId":"bench-1","podName":"bench","status":"running"}})";

  srv.Post("/deployments/pod",
           [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
             discard(req, r);
             res.set_content(kAccepted, "application/json");
           });
  srv.Get("/deployments/pod",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "application/json"); });
  srv.Get("/deployments/status",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(kRunning, "application/json"); });
  srv.Post("/deployments/fs/upload",
           [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
             discard(req, r);
             res.set_content(R"({"success":true})", "application/json");
           });
  // The reference uploads (curl -T - is a PUT).
  srv.Put("/upload", [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    discard(req, r);
    res.set_content("ok", "text/plain");
  });
  srv.Get("/deployments/fs/download", [&](const httplib::Request&, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(archive, std::ios::binary);
    res.set_chunked_content_provider("application/x-tar", [in](size_t, httplib::DataSink& sink) {
      char buf[256 * 1024];
      in->read(buf, sizeof buf);
      const auto n = in->gcount();
      if (n > 0) sink.write(buf, static_cast<size_t>(n));
      if (!*in) sink.done();
      return true;
    });
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  srv.listen_after_bind();
  return 0;
}
