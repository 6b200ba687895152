/*
 * Runs two loopback HTTP servers on their own threads, one standing in for the cloud's API and one
 * for its object store, and answers both from one shared state. A request is first recorded and
 * shown to the observer, then matched against the scripted routes, then given to the built-in
 * behaviour, and ends as a 404 if nothing took it. One mutex guards the routes, records, objects,
 * observer and shutdown flag; observers, delays and the documents routes run outside it. Both
 * ports are bound before the threads start, and shutdown wakes sleeping handlers before it joins
 * them.
 */
#include "fake_cloud/fake_cloud.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_cloud/documents.hpp"
#include "support/base64.hpp"

namespace vq::fake_cloud {

namespace {

constexpr const char* kHost = "127.0.0.1";
// Multipart bodies are handed to the handlers raw: their content type is parked under this name
// before httplib would parse the form itself.
constexpr const char* kParkedContentType = "X-Fake-Parked-Content-Type";

// The size test comes first because this form of `std::equal` takes no end for `b` and would read
// past a shorter one.
bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // `std::tolower` is undefined for negative values other than EOF, which a plain `char`
           // above 0x7F can be; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits on every slash and keeps empty pieces: "/a/b" gives "", "a", "b", and "/a/" gives "",
// "a", "". An empty path gives one empty piece. The views point into the argument, which must
// outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(path.substr(i));
      return out;
    }
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
}

bool path_matches(std::string_view pattern, std::string_view path) {
  const auto p = segments(pattern);
  const auto s = segments(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == "*") {
      if (s[i].empty()) return false;
    } else if (p[i] != s[i]) {
      return false;
    }
  }
  return true;
}

// A scenario's "body_base64": standard alphabet, padding optional. A text that is not base64 fails
// the scenario instead of serving a body nobody wrote.
std::expected<std::string, std::string> scenario_base64(const Json& text) {
  if (!text.is_string()) return std::unexpected("body_base64 must be a string");
  auto bytes = support::base64_decode(text.get<std::string>(), /*padding_optional=*/true);
  if (!bytes) return std::unexpected("body_base64: " + bytes.error());
  return std::move(*bytes);
}

// A scenario's "body_file": the whole file, its name taken relative to `base_dir`. One that cannot
// be read fails the scenario instead of the store serving an empty document in its place.
std::expected<std::string, std::string> scenario_file(const Json& name,
                                                      const std::filesystem::path& base_dir) {
  if (!name.is_string() || name.get<std::string>().empty())
    return std::unexpected("body_file must be a non-empty string");
  const std::filesystem::path path = base_dir / name.get<std::string>();
  const auto failed = [&](const std::string& why) {
    return std::unexpected("body_file `" + path.string() + "`: " + why);
  };
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  // Tested before `ec`, since a missing file may set the error code too and would then get the
  // system's wording instead of this one.
  if (type == std::filesystem::file_type::not_found) return failed("no such file");
  if (ec) return failed(ec.message());
  // On some platforms a directory opens as a stream and reads as empty, so the type is checked
  // before opening.
  if (type != std::filesystem::file_type::regular) return failed("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(std::string("cannot be read: ") + std::strerror(errno));
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return failed("cannot be read");
  return body;
}

// Gives the decoded value of the first pair whose decoded name equals `key`. A name without "="
// counts as present with an empty value; nothing is returned only when the name is absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t i = 0;
  // Using `<=` lets an empty last pair be looked at; the end is reached because `amp` becomes the
  // size and `i` one more. In "a=1&key=x%2Fy" the first pair ends at 3, the second starts at 4,
  // and asking for "key" gives "x/y".
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(i, amp - i);
    const std::size_t eq = pair.find('=');
    if (url_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
    }
    i = amp + 1;
  }
  return std::nullopt;
}

// One scripted route. `next` is the index of the reply to serve next; `scripted` advances it under
// the mutex and clamps it to the last reply.
struct Route {
  std::string method;
  std::string path;
  std::vector<Reply> replies;
  std::size_t next = 0;
};

}  // namespace

// Decodes form style, "+" becoming a space. A "%" not followed by two hex digits is kept as it is,
// so malformed input never fails. The store's GET paths pass through here too, so a key holding a
// plus must be requested with "%2B".
std::string url_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash; the loop's own step then moves past the
      // last digit.
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- Reply and RecordedRequest ------------------------------------------------------------------

Reply Reply::json(int status, const Json& body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  // An empty type leaves the header out, which is how an object uploaded without a content type is
  // served back.
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::with_delay(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

// Returns the first header of that name, case ignored; use `header_count` to notice a header sent
// more than once.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return ieq(h.first, name); }));
}

Json RecordedRequest::json() const { return Json::parse(body); }

std::expected<std::vector<MultipartPart>, std::string> RecordedRequest::multipart() const {
  // The boundary comes from the Content-Type header, so this relies on `record` having put the
  // parked original back in place of the substitute.
  return parse_multipart(header("Content-Type").value_or(""), body);
}

Json to_json(const RecordedRequest& r) {
  Json headers = Json::array();
  for (const auto& [k, v] : r.headers) {
    // The record file never keeps a bearer token.
    headers.push_back(Json::array({k, ieq(k, "Authorization") ? std::string("[redacted]") : v}));
  }
  // The body is reduced to its size, while the headers stay a list of pairs so that their order
  // and any repeated names survive.
  return Json{{"server", r.server}, {"method", r.method}, {"path", r.path},
              {"query", r.query},   {"headers", headers}, {"body_size", r.body.size()}};
}

// Builds a reply from its scenario form. When several bodies are given, "json" wins over "body",
// and "body" over "body_base64". A wrong shape is returned as an error, but a member of the wrong
// type throws from the JSON accessors, so a caller has to catch as `load_scenario` does.
std::expected<Reply, std::string> reply_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("a reply must be an object");
  Reply r;
  r.status = j.value("status", 200);
  if (auto it = j.find("headers"); it != j.end()) {
    if (it->is_object()) {
      for (auto h = it->begin(); h != it->end(); ++h) {
        r.headers.emplace_back(h.key(), h.value().get<std::string>());
      }
    } else if (it->is_array()) {
      for (const auto& h : *it) {
        if (!h.is_array() || h.size() != 2) return std::unexpected("a header is [name, value]");
        r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      }
    } else {
      return std::unexpected("headers must be an object or a list of pairs");
    }
  }
  if (auto it = j.find("json"); it != j.end()) {
    r.body = it->dump();
    const bool named = std::any_of(r.headers.begin(), r.headers.end(),
                                   [](const auto& h) { return ieq(h.first, "Content-Type"); });
    // A Content-Type given among the headers is kept, so a scenario can serve JSON under another
    // type.
    if (!named) r.headers.emplace_back("Content-Type", "application/json");
  } else if (auto b = j.find("body"); b != j.end()) {
    r.body = b->get<std::string>();
  } else if (auto b64 = j.find("body_base64"); b64 != j.end()) {
    auto body = scenario_base64(*b64);
    if (!body) return std::unexpected(std::move(body.error()));
    r.body = std::move(*body);
  }
  r.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  // Left unset, the reply never stalls; a given 0 is different and stalls before the first byte.
  if (j.contains("stall_after_bytes")) {
    r.stall_after_bytes = j["stall_after_bytes"].get<std::size_t>();
  }
  r.stall = std::chrono::milliseconds(j.value("stall_ms", 0));
  if (j.contains("drop_after_bytes")) r.drop_after_bytes = j["drop_after_bytes"].get<std::size_t>();
  if (j.contains("require_bearer")) r.require_bearer = j["require_bearer"].get<std::string>();
  return r;
}

// ---- Servers ------------------------------------------------------------------------------------

struct FakeCloud::Impl {
  httplib::Server api;
  httplib::Server store;
  int api_port = 0;
  int store_port = 0;
  std::thread api_thread;
  std::thread store_thread;

  // Guards the members below it. It is not recursive, so nothing that may call back into
  // `FakeCloud` (the observer, `Documents::answer`) may run while it is held.
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<Route> api_routes;
  std::vector<Route> store_routes;
  std::vector<RecordedRequest> recorded;
  std::map<std::string, StoredObject> objects;
  std::function<void(const RecordedRequest&)> observer;
  std::unique_ptr<Documents> documents;  // made by the first use; lives as long as the servers

  // Sleeps unless the fake is shutting down; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // The wait yields the predicate's value: true when shutdown began, false when the time ran
    // out. It is negated so that true means the full pause was slept.
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
  }

  std::string store_url() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(store_port) + "/bucket";
  }

  // Copies the request into its recorded form, stores it, and runs the observer before any answer
  // is chosen. A route the observer adds can therefore already answer this same request.
  RecordedRequest record(const std::string& server, const httplib::Request& req) {
    RecordedRequest r;
    r.server = server;
    r.method = req.method;
    r.target = req.target;
    const std::size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    // Keeps "/a?" apart from "/a": both have an empty `query`, but only the first had a question
    // mark.
    r.had_query = q != std::string::npos;
    if (r.had_query) r.query = req.target.substr(q + 1);
    const bool parked = req.has_header(kParkedContentType);
    for (const auto& [k, v] : req.headers) {
      // httplib adds the socket's addresses as pseudo headers.
      if (k == kParkedContentType || k == "REMOTE_ADDR" || k == "REMOTE_PORT" ||
          k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      // Undoes the substitution made in `install`, so records show the multipart type, boundary
      // included, that the client sent.
      if (parked && ieq(k, "Content-Type")) {
        r.headers.emplace_back(k, req.get_header_value(kParkedContentType));
      } else {
        r.headers.emplace_back(k, v);
      }
    }
    r.body = req.body;
    std::function<void(const RecordedRequest&)> obs;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(r);
      // The observer is copied out and called after the lock is released, so it may use
      // `FakeCloud` methods that take the mutex. It runs on a server thread, and possibly on
      // several at once.
      obs = observer;
    }
    if (obs) obs(r);
    return r;
  }

  // Searches from the newest route back, so a later registration overrides an earlier one for the
  // same path. A route without replies is passed over in favour of an older match. The reply is
  // returned as a copy because the routes may change once the lock is gone.
  std::optional<Reply> scripted(std::vector<Route>& routes, const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method != r.method || !path_matches(it->path, r.path)) continue;
      if (it->replies.empty()) continue;
      // Replies are served in order and the last one repeats: with two, `next` goes 0, 1, 2 and
      // the index 0, 1, 1, so every request from the second on gets the second reply.
      const std::size_t i = std::min(it->next, it->replies.size() - 1);
      if (it->next < it->replies.size()) ++it->next;
      return it->replies[i];
    }
    return std::nullopt;
  }

  // Turns a reply into httplib's response. The bearer check comes before the delay, so a refused
  // request is answered at once. A reply that neither stalls nor drops is handed over whole; the
  // others are streamed by a content provider.
  void answer(const Reply& reply, const RecordedRequest& r, httplib::Response& res) {
    if (reply.require_bearer && r.header("Authorization") != "Bearer " + *reply.require_bearer) {
      res.status = 401;
      res.set_content(R"({"message":"invalid token"})", "application/json");
      return;
    }
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    res.status = reply.status;
    std::string content_type;
    for (const auto& [k, v] : reply.headers) {
      if (ieq(k, "Content-Type")) {
        content_type = v;
      } else {
        res.headers.emplace(k, v);
      }
    }
    if (!reply.stall_after_bytes && !reply.drop_after_bytes) {
      res.body = reply.body;
      if (!content_type.empty()) res.headers.emplace("Content-Type", content_type);
      return;
    }
    // httplib calls the provider after this function has returned, when `reply` may be gone, so
    // the body and the stall flag are shared with the lambda instead of referenced.
    auto body = std::make_shared<std::string>(reply.body);
    auto stalled = std::make_shared<bool>(false);
    // One past the size marks "not set", since no offset gets that far.
    const std::size_t stall_at = reply.stall_after_bytes.value_or(body->size() + 1);
    const std::size_t drop_at = reply.drop_after_bytes.value_or(body->size() + 1);
    const auto stall = reply.stall;
    // The full size is announced even when the body will be cut, so the client can tell that bytes
    // are missing.
    res.set_content_provider(body->size(),
                             content_type.empty() ? "application/octet-stream" : content_type,
                             [this, body, stalled, stall_at, drop_at, stall](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // With 10 bytes, a stall at 4 and a drop at 7, the first call sends
                               // bytes 0 to 3, the second pauses and then sends 4 to 6, and the
                               // third starts at 7 and ends here.
                               if (offset >= drop_at)
                                 return false;  // closes the connection mid-body
                               if (offset >= stall_at && !*stalled) {
                                 *stalled = true;
                                 // A shutdown during the stall ends the transfer, so the
                                 // destructor does not wait the stall out.
                                 if (!pause(stall)) return false;
                               }
                               std::size_t end = body->size();
                               // Stops the write at the stall point, so the bytes before it reach
                               // the client before the pause begins.
                               if (offset < stall_at) end = std::min(end, stall_at);
                               end = std::min(end, drop_at);
                               if (end > offset) sink.write(body->data() + offset, end - offset);
                               return true;
                             });
  }

  void handle_api(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest r = record("api", req);
    if (auto reply = scripted(api_routes, r)) return answer(*reply, r, res);
    Documents* docs = nullptr;
    {
      std::lock_guard lock(mutex);
      // Only the pointer is read under the lock: `Documents` looks objects up through a callback
      // that takes the same mutex. The pointer stays valid, as the instance is never replaced and
      // the server threads are joined before it is destroyed.
      docs = documents.get();
    }
    if (docs) {
      if (auto reply = docs->answer(r)) return answer(*reply, r, res);
    }
    // Gives the client what it needs for the upload: the store's address and the form fields to
    // post. `handle_store` files the object under the "key" field. A request without a key gets an
    // empty one here, which the store then refuses.
    if (r.method == "GET" && r.path == "/api/v1/velq_uploads/presigned_url") {
      const std::string key = query_value(r.query, "key").value_or("");
      Json form{{"presigned_url",
                 {{"url", store_url()},
                  {"url_fields",
                   {{"key", key}, {"policy", "ZmFrZS1wb2xpY3k="}, {"x-amz-signature", "fake"}}}}}};
      return answer(Reply::json(200, form), r, res);
    }
    answer(Reply::json(404, Json{{"message", "no scripted answer for " + r.method + " " + r.path}}),
           r, res);
  }

  void handle_store(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest r = record("store", req);
    if (auto reply = scripted(store_routes, r)) return answer(*reply, r, res);
    const std::string bucket = "/bucket";
    if (r.method == "POST" && r.path == bucket) {
      auto parts = r.multipart();
      // The file has to be the last part of the form, as in an S3 form post. This test also
      // guarantees at least one part, which the `end() - 1` below depends on.
      if (!parts || parts->empty() || parts->back().name != "file") {
        return answer(
            Reply::text(400, "<Error><Code>MalformedPOSTRequest</Code></Error>", "application/xml"),
            r, res);
      }
      // The search leaves out the final file part, so `end() - 1`, not `end()`, means that no key
      // was found.
      const auto key_part = std::find_if(parts->begin(), parts->end() - 1,
                                         [](const MultipartPart& p) { return p.name == "key"; });
      if (key_part == parts->end() - 1 || key_part->body.empty()) {
        return answer(
            Reply::text(400, "<Error><Code>InvalidArgument</Code></Error>", "application/xml"), r,
            res);
      }
      {
        std::lock_guard lock(mutex);
        // A second post under the same key replaces the object.
        objects[key_part->body] =
            StoredObject{parts->back().content_type.value_or(""), parts->back().body};
      }
      return answer(Reply::status_only(204), r, res);
    }
    if (r.method == "GET" && r.path.starts_with(bucket + "/")) {
      // The key is all that follows "/bucket/", decoded after the cut: "/bucket/a%2Fb" and
      // "/bucket/a/b" both ask for "a/b".
      const std::string key = url_decode(r.path.substr(bucket.size() + 1));
      std::optional<StoredObject> obj;
      {
        std::lock_guard lock(mutex);
        if (auto it = objects.find(key); it != objects.end()) obj = it->second;
      }
      if (obj) return answer(Reply::text(200, obj->body, obj->content_type), r, res);
    }
    answer(Reply::text(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml"), r, res);
  }

  static void install(httplib::Server& server,
                      std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // Park a multipart content type so that httplib keeps the raw body in `req.body`; the record
    // restores it. The request object is httplib's own mutable one, handed over as const.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      const std::string ct = req.get_header_value("Content-Type");
      // "multipart/" is 10 characters long; the prefix test covers every multipart subtype.
      if (ct.size() >= 10 && ieq(std::string_view(ct).substr(0, 10), "multipart/")) {
        auto& mutable_req = const_cast<httplib::Request&>(req);
        for (auto& [k, v] : mutable_req.headers) {
          if (ieq(k, "Content-Type")) v = "application/octet-stream";
        }
        mutable_req.headers.emplace(kParkedContentType, ct);
      }
      // Lets httplib go on to the catch-all handlers below, now with the substituted type.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string any = R"(.*)";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);
    // An idle kept-alive connection occupies one of httplib's workers until this many seconds
    // pass.
    server.set_keep_alive_timeout(2);
  }
};

FakeCloud::FakeCloud() : FakeCloud(Options{}) {}

// Binds both servers, then starts their threads and waits until they run. The handlers keep a
// reference to the `Impl`, whose address is fixed by its heap allocation.
FakeCloud::FakeCloud(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  Impl::install(im.api,
                [&im](const httplib::Request& q, httplib::Response& s) { im.handle_api(q, s); });
  Impl::install(im.store,
                [&im](const httplib::Request& q, httplib::Response& s) { im.handle_store(q, s); });
  auto bind = [](httplib::Server& s, int port) {
    // An answer's head and body go out in two writes: without this, the body of every answer after
    // the first on a kept-alive connection waits for the client's delayed acknowledgement.
    s.set_tcp_nodelay(true);
    if (port == 0) return s.bind_to_any_port(kHost);
    return s.bind_to_port(kHost, port) ? port : -1;
  };
  im.api_port = bind(im.api, options.api_port);
  im.store_port = bind(im.store, options.store_port);
  // Must come before the threads start: a throwing constructor skips the destructor, and
  // destroying a joinable `std::thread` terminates the program.
  if (im.api_port <= 0 || im.store_port <= 0) {
    throw std::runtime_error("fake cloud: cannot bind to 127.0.0.1");
  }
  im.api_thread = std::thread([&im] { im.api.listen_after_bind(); });
  im.store_thread = std::thread([&im] { im.store.listen_after_bind(); });
  // Waits up to 1000 * 2 ms, about two seconds, for both servers. `stop()` acts on a running
  // server, so a fake destroyed right after construction needs them to be up already.
  for (int i = 0; i < 1000 && !(im.api.is_running() && im.store.is_running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that a handler about to wait in `pause` cannot miss it, and before
    // the joins, which would otherwise last as long as the longest pending delay or stall.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->api.stop();
  impl_->store.stop();
  if (impl_->api_thread.joinable()) impl_->api_thread.join();
  if (impl_->store_thread.joinable()) impl_->store_thread.join();
}

std::string FakeCloud::api_base() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(impl_->api_port);
}
std::string FakeCloud::store_url() const { return impl_->store_url(); }
int FakeCloud::api_port() const { return impl_->api_port; }
int FakeCloud::store_port() const { return impl_->store_port; }

void FakeCloud::route(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->api_routes.push_back(Route{std::move(method), std::move(path), std::move(replies)});
}
void FakeCloud::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}
void FakeCloud::store_route(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->store_routes.push_back(Route{std::move(method), std::move(path), std::move(replies)});
}
void FakeCloud::store_route(std::string method, std::string path, Reply reply) {
  store_route(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

// Creates the instance on first use; until then `handle_api` skips the documents routes. The
// store's address is fixed at that moment, which works because the constructor has already bound
// the port.
Documents& FakeCloud::documents() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->documents) {
    Impl* im = impl_.get();
    // The lookup locks the mutex already held here, so the `Documents` constructor may store it
    // but must not call it.
    impl_->documents = std::make_unique<Documents>(
        [im](const std::string& key) -> std::optional<StoredObject> {
          std::lock_guard inner(im->mutex);
          if (auto it = im->objects.find(key); it != im->objects.end()) return it->second;
          return std::nullopt;
        },
        impl_->store_url());
  }
  return *impl_->documents;
}

// Applies the documents, then the routes, then the objects. Nothing is rolled back on failure:
// what was loaded before the faulty entry stays. Among routes for the same path the later one in
// the list wins, as `scripted` searches from the back.
std::expected<void, std::string> FakeCloud::load_scenario(const Json& scenario,
                                                          const std::filesystem::path& base_dir) {
  try {
    if (!scenario.is_object()) return std::unexpected("a scenario must be an object");
    if (auto it = scenario.find("documents"); it != scenario.end()) {
      if (auto loaded = documents().load(*it); !loaded) return loaded;
    }
    for (const auto& r : scenario.value("routes", Json::array())) {
      const std::string server = r.value("server", "api");
      const std::string method = r.at("method").get<std::string>();
      const std::string path = r.at("path").get<std::string>();
      std::vector<Reply> replies;
      if (auto it = r.find("replies"); it != r.end()) {
        for (const auto& one : *it) {
          auto reply = reply_from_json(one);
          if (!reply) return std::unexpected(method + " " + path + ": " + reply.error());
          replies.push_back(std::move(*reply));
        }
      } else {
        auto reply = reply_from_json(r.at("reply"));
        if (!reply) return std::unexpected(method + " " + path + ": " + reply.error());
        replies.push_back(std::move(*reply));
      }
      if (server == "store") {
        store_route(method, path, std::move(replies));
      } else if (server == "api") {
        route(method, path, std::move(replies));
      } else {
        return std::unexpected("unknown server `" + server + "`");
      }
    }
    for (const auto& o : scenario.value("objects", Json::array())) {
      const std::string name = "object `" + o.value("key", "") + "`: ";
      // Adds up three booleans: "body" together with "body_file" makes 2 and is refused. None at
      // all is accepted and stores an empty object.
      if (o.contains("body") + o.contains("body_base64") + o.contains("body_file") > 1)
        return std::unexpected(name + "give only one of body, body_base64 and body_file");
      std::string body;
      if (auto b64 = o.find("body_base64"); b64 != o.end()) {
        auto bytes = scenario_base64(*b64);
        if (!bytes) return std::unexpected(name + bytes.error());
        body = std::move(*bytes);
      } else if (auto file = o.find("body_file"); file != o.end()) {
        auto bytes = scenario_file(*file, base_dir);
        if (!bytes) return std::unexpected(name + bytes.error());
        body = std::move(*bytes);
      } else {
        body = o.value("body", "");
      }
      put_object(o.at("key").get<std::string>(),
                 o.value("content_type", "application/octet-stream"), std::move(body));
    }
  } catch (const std::exception& e) {
    // Missing required members and members of the wrong type arrive here as exceptions from the
    // JSON accessors.
    return std::unexpected(std::string("bad scenario: ") + e.what());
  }
  return {};
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Compares the whole path without its query; a "*" has no special meaning here, unlike in a route.
std::vector<RecordedRequest> FakeCloud::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// An empty function switches observing off. A request already in progress may have copied the
// previous observer and still call it after this returns, so whatever it captured must stay alive
// that long.
void FakeCloud::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

// Replaces an object already stored under the key, and may be called while the servers run.
void FakeCloud::put_object(std::string key, std::string content_type, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->objects[std::move(key)] = StoredObject{std::move(content_type), std::move(body)};
}

std::optional<StoredObject> FakeCloud::object(const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->objects.find(key); it != impl_->objects.end()) return it->second;
  return std::nullopt;
}

}  // namespace vq::fake_cloud
