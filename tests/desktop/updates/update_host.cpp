/*
 * Runs an HTTP server on a thread of its own and answers GET requests from a map that the test may
 * change at any moment. One mutex guards the map and the request log, since the server's handlers
 * and the test's thread use both. The constructor returns only once the server is running, so the
 * address can be used at once.
 */
#include "desktop/updates/update_host.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace vq::test {

LoopbackUpdateHost::LoopbackUpdateHost() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);  // no delayed answers on a kept-alive connection
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so a request answered with 404 counts in hits() too.
    requests_.push_back({req.path, req.get_header_value("Accept")});
    const auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, it->second.content_type);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind the loopback update host");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws does not run the destructor, and destroying a joinable
      // std::thread terminates the process, so the thread is stopped and joined here first.
      server_->stop();
      thread_.join();
      throw std::runtime_error("the loopback update host did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackUpdateHost::~LoopbackUpdateHost() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackUpdateHost::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackUpdateHost::serve(const std::string& path, std::string body, int status,
                               std::string content_type) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{status, std::move(body), std::move(content_type)};
}

void LoopbackUpdateHost::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

int LoopbackUpdateHost::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

std::vector<LoopbackUpdateHost::Request> LoopbackUpdateHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vq::test
