#pragma once
// A loopback update host: serves manifests and packages set by the test on 127.0.0.1 (port chosen
// by the system), answers 404 for everything else, and counts the requests per path.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vq::test {

class LoopbackUpdateHost {
 public:
  struct Request {
    std::string path;
    std::string accept;
  };

  LoopbackUpdateHost();
  ~LoopbackUpdateHost();
  LoopbackUpdateHost(const LoopbackUpdateHost&) = delete;
  LoopbackUpdateHost& operator=(const LoopbackUpdateHost&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }

  // Serves `body` at `path` with `status`; `content_type` as given.
  void serve(const std::string& path, std::string body, int status = 200,
             std::string content_type = "application/json");
  void remove(const std::string& path);

  // Requests received for `path` (its query ignored).
  int hits(const std::string& path) const;
  std::vector<Request> requests() const;

 private:
  struct Answer {
    int status;
    std::string body;
    std::string content_type;
  };
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace vq::test
