// Object-store transfers: presigned form posts with their progress, and document downloads.

#include <gtest/gtest.h>

#include <mutex>

#include "cloud/fixture.hpp"
#include "support/common/log_capture.hpp"

namespace vq::cloud::test {
namespace {

using ports::PresignedPost;
using ports::UploadsError;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class ObjectStoreTest : public ::testing::Test {
 protected:
  FakeCloud fake;
  // Built from the fake's configuration, so it must stay declared after it: members are
  // initialised in declaration order and destroyed in reverse.
  std::shared_ptr<CloudUploadsClient> client =
      std::make_shared<CloudUploadsClient>(*new_uploads_client(config_for(fake)));

  // The fields are listed out of byte order on purpose of the ordering check, and key decides
  // where the fake files the object.
  PresignedPost form(std::string key = "77/u/a.pdf") const {
    return PresignedPost{.url = fake.store_url() + "?X-Amz-Credential=cred-SECRET",
                         .url_fields = {{"policy", "p0"}, {"key", key}, {"Content-Type", "x/y"}}};
  }

  // Appends each progress call to seen as a (sent, total) pair. The callback holds seen by
  // reference, so the caller's vector has to outlive the call.
  std::expected<void, UploadsError> upload(std::vector<std::uint8_t> bytes, Progress& seen,
                                           std::string content_type = "application/pdf") {
    return client->upload_to_presigned_streaming(
        form(), "a.pdf", std::move(bytes), content_type,
        [&seen](std::uint64_t sent, std::uint64_t total) { seen.emplace_back(sent, total); });
  }
};

// Uppercase letters precede lowercase ones in byte order, so Content-Type comes before key and
// policy. The file part has to come last because S3 form posts ignore fields that follow it.
TEST_F(ObjectStoreTest, FormFieldsInByteOrderThenTheFile) {
  ASSERT_TRUE(
      client->upload_to_presigned(form(), "inv 1.pdf", {'%', 'P', 'D', 'F'}, "application/pdf")
          .has_value());
  const auto reqs = fake.requests_to("/bucket");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].query, "X-Amz-Credential=cred-SECRET");
  // The signed URL and form authorise the post, so the API's bearer token and company id must not
  // travel to the store.
  EXPECT_EQ(reqs[0].header_count("Authorization"), 0u);
  EXPECT_EQ(reqs[0].header_count("X-Company-Id"), 0u);
  // The body goes out with a stated length, not chunked, and that length counts the multipart
  // framing as well as the file.
  EXPECT_EQ(reqs[0].header_count("Transfer-Encoding"), 0u);
  EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(reqs[0].body.size()));
  EXPECT_TRUE(
      reqs[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  auto parts = reqs[0].multipart();
  ASSERT_TRUE(parts.has_value()) << parts.error();
  std::vector<std::string> names;
  for (const auto& p : *parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "key", "policy", "file"}));
  EXPECT_FALSE((*parts)[0].file_name.has_value());
  EXPECT_FALSE((*parts)[0].content_type.has_value());
  EXPECT_EQ((*parts)[3].file_name, "inv 1.pdf");
  EXPECT_EQ((*parts)[3].content_type, "application/pdf");
  EXPECT_EQ((*parts)[3].body, "%PDF");
  const auto stored = fake.object("77/u/a.pdf");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->body, "%PDF");
}

TEST_F(ObjectStoreTest, StreamedUploadOfSeveralMegabytesReportsEveryChunk) {
  constexpr std::size_t kSize = 5 * 1024 * 1024 + 1234;
  std::vector<std::uint8_t> bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // Copied before the upload, since the vector is moved away there.
  const std::string expected_body(bytes.begin(), bytes.end());
  Progress seen;
  ASSERT_TRUE(upload(std::move(bytes), seen).has_value());

  // The size is 5,244,114 bytes: 80 full chunks of 65,536 and a last one of 1,234. With the
  // opening and closing reports that makes 83 entries. The total appears twice at the end, first
  // for the last chunk and then for the finished upload.
  Progress expected{{0, kSize}};
  for (std::uint64_t sent = 65536; sent < kSize; sent += 65536) expected.emplace_back(sent, kSize);
  expected.emplace_back(kSize, kSize);
  expected.emplace_back(kSize, kSize);
  EXPECT_EQ(seen, expected);
  const auto stored = fake.object("77/u/a.pdf");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->body.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two five-megabyte strings.
  EXPECT_TRUE(stored->body == expected_body);
  EXPECT_EQ(stored->content_type, "application/pdf");
}

TEST_F(ObjectStoreTest, ProgressAtChunkBoundaries) {
  // An exact multiple brings no extra empty chunk: 65,536 bytes give start, one chunk and the
  // closing report. One more byte adds a second chunk. An empty file has no chunk, just the start
  // and closing reports.
  const std::pair<std::size_t, Progress> cases[] = {
      {65536, {{0, 65536}, {65536, 65536}, {65536, 65536}}},
      {65537, {{0, 65537}, {65536, 65537}, {65537, 65537}, {65537, 65537}}},
      {0, {{0, 0}, {0, 0}}},
  };
  for (const auto& [size, expected] : cases) {
    Progress seen;
    ASSERT_TRUE(upload(std::vector<std::uint8_t>(size, 1), seen).has_value()) << size;
    EXPECT_EQ(seen, expected) << size;
  }
}

TEST_F(ObjectStoreTest, StoreAnswers) {
  // nullopt stands for success. The store's XML error text isn't passed on: 403 gets a fixed text,
  // 503 a message built from its status, and 404 and 401 an empty message.
  const std::tuple<Reply, std::optional<UploadsError>> cases[] = {
      {Reply::status_only(204), std::nullopt},
      {Reply::text(201, "<PostResponse><Key>k</Key></PostResponse>", "application/xml"),
       std::nullopt},
      {Reply::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml"),
       UploadsError{UploadsError::Rejected, "Request was rejected."}},
      {Reply::text(503, "<Error><Code>SlowDown</Code></Error>", "application/xml"),
       UploadsError{UploadsError::Network, "server returned status 503"}},
      {Reply::status_only(404), UploadsError{UploadsError::NotFound, ""}},
      {Reply::status_only(401), UploadsError{UploadsError::Unauthenticated, ""}},
  };
  for (const auto& [reply, expected] : cases) {
    fake.store_route("POST", "/bucket", reply);
    auto r = client->upload_to_presigned(form(), "a.pdf", {1, 2, 3}, "application/pdf");
    if (!expected) {
      EXPECT_TRUE(r.has_value()) << reply.status;
    } else {
      ASSERT_FALSE(r.has_value()) << reply.status;
      EXPECT_EQ(r.error(), *expected) << reply.status;
    }
  }
}

TEST_F(ObjectStoreTest, FailedUploadReportsTheChunksSentAndNoFinalReport) {
  fake.store_route("POST", "/bucket", Reply::json(500, {{"message", "store broke"}}));
  Progress seen;
  auto r = upload(std::vector<std::uint8_t>(3 * 65536, 9), seen);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (UploadsError{UploadsError::Network, "store broke"}));
  // Three full chunks come to 196,608 bytes. The total shows up once, from the last chunk; the
  // closing report that would repeat it is sent on success alone.
  EXPECT_EQ(seen, (Progress{{0, 196608}, {65536, 196608}, {131072, 196608}, {196608, 196608}}));
}

TEST_F(ObjectStoreTest, InvalidContentTypeFailsBeforeAnyRequest) {
  Progress seen;
  auto r = upload(std::vector<std::uint8_t>(10, 0), seen, "not a media type");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UploadsError::Network);
  // The opening report comes before the media type is rejected, so a caller sees (0, 10) even
  // though no request leaves.
  EXPECT_EQ(seen, (Progress{{0, 10}}));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ObjectStoreTest, UnusableUrlsSendNothing) {
  auto https_only = std::make_shared<CloudUploadsClient>(
      *new_uploads_client(CloudConfig{.base_url = "https://api.velquor.in"}));
  PresignedPost plain = form();
  // With https only, a plain-http store URL is refused (even on loopback).
  auto a = https_only->upload_to_presigned(plain, "a", {1}, "text/plain");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, UploadsError::Network);
  // In turn: empty, no scheme, a scheme that isn't HTTP, and plain http to a host outside
  // loopback, whose address lies in a block reserved for documentation.
  for (std::string url : {"", "nope", "ftp://127.0.0.1/x", "http://192.0.2.7/bucket"}) {
    auto r = client->upload_to_presigned({.url = url}, "a", {1}, "text/plain");
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().kind, UploadsError::Network);
    auto f = client->fetch_file(url);
    ASSERT_FALSE(f.has_value()) << url;
    EXPECT_EQ(f.error().kind, UploadsError::Network);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ObjectStoreTest, PresignedQueryNeverReachesTheLog) {
  vq::test::LogCapture logs;
  fake.store_route("POST", "/bucket", Reply::status_only(204));
  ASSERT_TRUE(client->upload_to_presigned(form(), "a.pdf", {1}, "application/pdf").has_value());
  auto failing = std::make_shared<CloudUploadsClient>(
      *new_uploads_client(config_for(fake, std::chrono::milliseconds(200))));
  // The reply takes one second but the client waits 200 ms, so this covers the failure path, where
  // a transport error's text could bring the full URL along.
  fake.store_route("POST", "/bucket", Reply::status_only(204).with_delay(std::chrono::seconds(1)));
  EXPECT_FALSE(failing->upload_to_presigned(form(), "a.pdf", {1}, "application/pdf").has_value());
  EXPECT_EQ(logs.with_message("cloud API request").size(), 1u);
  EXPECT_EQ(logs.with_message("cloud API request failed").size(), 1u);
  vq::test::expect_no_secret(logs.lines(), {"cred-SECRET", "X-Amz-Credential"});
}

TEST_F(ObjectStoreTest, FetchFileContentTypes) {
  // A type is handed on whole, parameters included. A header with non-ASCII bytes and an absent
  // header both fall back to application/octet-stream.
  const std::pair<Reply, std::string> cases[] = {
      {Reply::text(200, "%PDF-1.7", "application/pdf"), "application/pdf"},
      {Reply::text(200, "a,b", "text/csv; charset=utf-8"), "text/csv; charset=utf-8"},
      {Reply::text(200, "x", "appl\xc3\xa9/x"), "application/octet-stream"},
      {Reply::status_only(200), "application/octet-stream"},
  };
  for (const auto& [reply, type] : cases) {
    fake.store_route("GET", "/bucket/77/doc.pdf", reply);
    auto f = client->fetch_file(fake.store_url() + "/77/doc.pdf?X-Amz-Signature=s");
    ASSERT_TRUE(f.has_value()) << type;
    EXPECT_EQ(f->content_type, type);
    EXPECT_EQ(std::string(f->bytes.begin(), f->bytes.end()), reply.body);
  }
  const auto reqs = fake.requests_to("/bucket/77/doc.pdf");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header_count("Authorization"), 0u);
  EXPECT_EQ(reqs[0].header_count("X-Company-Id"), 0u);
}

TEST_F(ObjectStoreTest, FetchFileErrors) {
  // Messages in the body are ignored here: the 500 yields the status text although it carries a
  // JSON message, where a failed upload reports that message.
  const std::tuple<Reply, UploadsError> cases[] = {
      {Reply::json(404, {{"message", "whatever"}}), {UploadsError::NotFound, ""}},
      {Reply::status_only(401), {UploadsError::Unauthenticated, ""}},
      {Reply::json(403, {{"message", "expired link"}}),
       {UploadsError::Rejected, "Request was rejected."}},
      {Reply::json(500, {{"message", "x"}}), {UploadsError::Network, "server returned status 500"}},
  };
  for (const auto& [reply, expected] : cases) {
    fake.store_route("GET", "/bucket/k", reply);
    auto f = client->fetch_file(fake.store_url() + "/k");
    ASSERT_FALSE(f.has_value()) << reply.status;
    EXPECT_EQ(f.error(), expected);
  }
  // The status is 200 but the connection ends after 100 bytes, short of the 1,000-byte body; the
  // download must fail rather than return a shortened file.
  Reply cut = Reply::text(200, std::string(1000, 'z'), "application/pdf");
  cut.drop_after_bytes = 100;
  fake.store_route("GET", "/bucket/k", cut);
  auto f = client->fetch_file(fake.store_url() + "/k");
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, UploadsError::Network);
}

TEST_F(ObjectStoreTest, UploadThenDownloadRoundTrip) {
  ASSERT_TRUE(client
                  ->upload_to_presigned(form("77/u/scan.png"), "scan.png", {0x89, 'P', 'N', 'G'},
                                        "image/png")
                  .has_value());
  auto f = client->fetch_file(fake.store_url() + "/77/u/scan.png");
  ASSERT_TRUE(f.has_value());
  // The form's own Content-Type field says x/y, so image/png shows that the stored type came from
  // the file part.
  EXPECT_EQ(f->content_type, "image/png");
  EXPECT_EQ(f->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

}  // namespace
}  // namespace vq::cloud::test
