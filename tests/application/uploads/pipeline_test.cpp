// Uploading a picked file to the object store and registering uploads.

#include "application/uploads/pipeline.hpp"

#include <sys/stat.h>

#include <regex>

#include "application/uploads/uploads_world.hpp"

namespace vq::app::testing {
namespace {

// Follows a picked file on its way to the object store. Its name is sanitized and gives the
// content type, the API hands out a presigned form, the file is posted to the store with that
// form, and the resulting key and path are what uploads_create later registers. The command reads
// just paths recorded in PickedFiles, so the fixture records a file there before uploading it.
// Failures are checked at each stage, along with what must not have been sent by then.
TEST(UploadNames, SafeNameAndContentType) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Invoice #12 (Final).PDF", "invoice-12-final.pdf", "application/pdf"},
      {"archive.tar.gz", "archive.tar.gz", "application/octet-stream"},
      {"README", "readme", "application/octet-stream"},
      {".env", ".env", "application/octet-stream"},
      {"###.pdf", ".pdf", "application/pdf"},
      {"r\u00e9sum\u00e9.jpg", "r-sum.jpg", "image/jpeg"},
      {"PDF", "pdf", "application/pdf"},
      {"a -b.png", "a--b.png", "image/png"},
      {"Bill.JPEG", "bill.jpeg", "image/jpeg"},
      {"sheet.XLSX", "sheet.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"old.xls", "old.xls", "application/vnd.ms-excel"},
      {"bank.csv", "bank.csv", "text/csv"},
      {"odd.p\u00e9f", "odd.pf", "application/octet-stream"},
      {"dot.", "dot.", "application/octet-stream"},
      {"\u212Aelvin.pdf", "kelvin.pdf", "application/pdf"},  // full Unicode lower-casing
  };
  for (const auto& [name, safe, type] : cases) {
    EXPECT_EQ(sanitize_upload_name(name), safe) << name;
    // The type is taken from the sanitized name, whose extension is already in lower case.
    EXPECT_EQ(upload_content_type(sanitize_upload_name(name)), type) << name;
  }
}

// Adds helpers that put a file on disk, record it as picked and upload it. PickedFiles is one
// shared instance, which the base fixture clears before and after each test so that picks do not
// leak between tests.
class Pipeline : public UploadsWorld {
 protected:
  // A file in the temporary folder, as the file dialog would have returned it.
  std::string picked(const std::string& name, const std::string& contents) {
    const std::string path = dir_.write(name, contents).string();
    support::PickedFiles::instance().add({path});
    return path;
  }
  Answer upload(const std::string& path, std::shared_ptr<CapturingChannel> channel = nullptr) {
    // Tests that do not look at progress get a channel of their own that is simply dropped.
    if (!channel) channel = std::make_shared<CapturingChannel>();
    return run("uploads_upload_file", {{"path", path}, {"onProgress", {{"__vqChannel", 3}}}},
               channel);
  }
  void with_company_seo() {
    // The entry's id matches the active company 7, so its company_seo becomes the first part of
    // the object key.
    store("auth.companies", R"([{"id":7,"name":"Acme","company_seo":"acme-traders"}])");
    // The padding and leading zeros are deliberate input: the key must contain 42.
    store("auth.user_id", " 0042 ");
  }
};

TEST_F(Pipeline, PdfGoesToTheStoreWithProgressUnderItsOwnKey) {
  signed_in();
  with_company_seo();
  std::string contents(100000, '\0');
  // The pattern runs through all byte values, zero included, so a text conversion or a stop at a
  // zero byte would show up in the stored body.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  const std::string path = picked("in/Invoice #12 (Final).PDF", contents);
  auto channel = std::make_shared<CapturingChannel>();
  const auto out = upload(path, channel);
  ASSERT_TRUE(out.resolved) << out.value.dump();

  const std::string key = out.value["s3_key"];
  // The key is made of the company, a fixed folder, the user, a version 7 UUID and the sanitized
  // name. The 7 and the [89ab] in the pattern are the UUID's version and variant digits.
  EXPECT_TRUE(std::regex_match(
      key, std::regex("acme-traders/velq-uploads-invoices/42/"
                      "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/"
                      "invoice-12-final\\.pdf")))
      << key;
  // Comparing dumped text also pins the order of the members. The answer shows the name as picked,
  // while the key has the sanitized one.
  EXPECT_EQ(out.value.dump(), Json({{"name", "Invoice #12 (Final).PDF"},
                                    {"file_path", cloud_.store_url() + "/" + key},
                                    {"s3_key", key}})
                                  .dump());
  const auto object = cloud_.object(key);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->body, contents);
  EXPECT_EQ(object->content_type, "application/pdf");
  // There is one report before any data, then one after each block: 65536 bytes, then the
  // remaining 34464, which brings the total to 100000.
  EXPECT_EQ(channel->messages(), (std::vector<Json>{{{"sent", 0}, {"total", 100000}},
                                                    {{"sent", 65536}, {"total", 100000}},
                                                    {{"sent", 100000}, {"total", 100000}}}));
  EXPECT_EQ(channel->messages()[0].dump(), R"({"sent":0,"total":100000})");
  // The form's file part carries the safe name; the presigned request asked for the key.
  const auto presign = cloud_.requests_to("/api/v1/velq_uploads/presigned_url");
  ASSERT_EQ(presign.size(), 1u);
  EXPECT_EQ(presign[0].header("X-Company-Id"), "7");
  const auto posts = cloud_.requests_to("/bucket");
  ASSERT_EQ(posts.size(), 1u);
  auto form = posts[0].multipart();
  ASSERT_TRUE(form) << form.error();
  // The file has to be the last part, since S3 ignores form fields that come after it.
  EXPECT_EQ(form->back().name, "file");
  EXPECT_EQ(form->back().file_name, "invoice-12-final.pdf");
  // The presigned form is the store's authorisation; the user's token must not travel to it.
  EXPECT_FALSE(posts[0].header("Authorization"));
}

TEST_F(Pipeline, SameNameUploadsAreKeptApart) {
  signed_in();
  const std::string first = picked("a/bill.pdf", "first bill");
  const std::string second = picked("b/bill.pdf", "second bill");
  const auto one = upload(first);
  const auto two = upload(second);
  ASSERT_TRUE(one.resolved && two.resolved);
  // Both names sanitize to bill.pdf, so the UUID in the key is what keeps the second upload from
  // replacing the first.
  EXPECT_NE(one.value["s3_key"], two.value["s3_key"]);
  EXPECT_EQ(cloud_.object(one.value["s3_key"])->body, "first bill");
  EXPECT_EQ(cloud_.object(two.value["s3_key"])->body, "second bill");
  // No company of the cached list is active, no user id stored.
  EXPECT_TRUE(
      one.value["s3_key"].get<std::string>().starts_with("no-company/velq-uploads-invoices/user/"));
}

TEST_F(Pipeline, OnlyRegularFilesTheDialogReturnedAreRead) {
  signed_in();
  // The file exists and is readable, but it is not recorded as picked, and that alone must stop
  // it.
  const std::string unpicked = dir_.write("secret.txt", "private").string();
  const std::string folder = (dir_.path() / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string fifo = (dir_.path() / "pipe").string();
  // Opening a pipe for reading normally waits for a writer, so the type must be found out without
  // hanging on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir_.path() / "gone.pdf").string();
  // These three are recorded as picked to get them past the first check, so that the file checks
  // behind it are reached.
  support::PickedFiles::instance().add({folder, fifo, missing});
  // Another spelling of a path, here with /./ in it, counts as not picked either.
  const std::pair<std::string, std::string> cases[] = {
      {unpicked, "Could not read the file: the file was not chosen in this app's file dialog"},
      {dir_.path().string() + "/./secret.txt",
       "Could not read the file: the file was not chosen in this app's file dialog"},
      {"/etc/passwd", "Could not read the file: the file was not chosen in this app's file dialog"},
      {folder, "Could not read the file: it is not a regular file"},
      {fifo, "Could not read the file: it is not a regular file"},
      {missing, "Could not read the file: No such file or directory"},
  };
  for (const auto& [path, detail] : cases) {
    const auto out = upload(path);
    EXPECT_EQ(failure(out), (Failure{"VQ-UPLOAD-READ", "invalid_input"})) << path;
    EXPECT_EQ(out.value["detail"], detail) << path;
  }
  // The file is checked before the presigned form is asked for, so a refused path causes no
  // request at all.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Pipeline, EmptyFileIsUploadedWithOneReport) {
  signed_in();
  // With no active company stored, the company id comes from this second key, as the header at the
  // end shows.
  store("tally.vq_company_id", "9");
  (void)vault_->remove("app.active_company_id");
  auto channel = std::make_shared<CapturingChannel>();
  const auto out = upload(picked("empty.csv", ""), channel);
  ASSERT_TRUE(out.resolved) << out.value.dump();
  // An empty file gets the opening report and no closing one, so a receiver must take 0 of 0 as
  // complete.
  EXPECT_EQ(channel->messages(), (std::vector<Json>{{{"sent", 0}, {"total", 0}}}));
  EXPECT_EQ(cloud_.object(out.value["s3_key"])->content_type, "text/csv");
  EXPECT_EQ(cloud_.requests_to("/api/v1/velq_uploads/presigned_url")[0].header("X-Company-Id"),
            "9");
}

TEST_F(Pipeline, StoredKeyAndPathComeFromTheForm) {
  signed_in();
  // The store may choose a key of its own. The form's key, not one built locally, has to be
  // reported, or later reads would miss the object.
  cloud_.route(
      "GET", "/api/v1/velq_uploads/presigned_url",
      Reply::json(200, {{"presigned_url",
                         {{"url", cloud_.store_url() + "//"},
                          {"url_fields", {{"key", "chosen/by/store.pdf"}, {"policy", "p"}}}}}}));
  // The post goes to the address exactly as given, with both slashes, while file_path drops them
  // before the key is appended.
  cloud_.store_route("POST", "/bucket//", Reply::status_only(204));
  const auto out = upload(picked("x.pdf", "%PDF"));
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_EQ(out.value["s3_key"], "chosen/by/store.pdf");
  EXPECT_EQ(out.value["file_path"], cloud_.store_url() + "/chosen/by/store.pdf");
}

TEST_F(Pipeline, FailuresAreMappedAndTheSignatureStaysOut) {
  signed_in();
  secrets_ = {"sig-5ecret-77"};
  const std::string path = picked("x.pdf", "%PDF");
  cloud_.route("GET", "/api/v1/velq_uploads/presigned_url",
               Reply::json(422, {{"message", "Upload quota exhausted"}}));
  auto out = upload(path);
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-REJECTED");
  EXPECT_EQ(out.value["detail"], "Upload quota exhausted");
  // A refusal at the first step ends the upload before the file is sent.
  EXPECT_TRUE(cloud_.requests_to("/bucket").empty());

  cloud_.route("GET", "/api/v1/velq_uploads/presigned_url",
               Reply::json(200, {{"presigned_url",
                                  {{"url", cloud_.store_url() + "?X-Amz-Signature=sig-5ecret-77"},
                                   {"url_fields", {{"key", "k.pdf"}}}}}}));
  // The replies are used in turn, one per post: the 500 becomes a network failure and the 403 a
  // rejection.
  cloud_.store_route("POST", "/bucket",
                     {Reply::json(500, {{"message", "denied X-Amz-Signature=sig-5ecret-77"}}),
                      Reply::json(403, {{"message", "expired X-Amz-Signature=sig-5ecret-77"}})});
  out = upload(path);
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-NET-001");
  ASSERT_EQ(logs_.with_message("uploads network error").size(), 1u);
  out = upload(path);
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-REJECTED");
  // The whole name and value pair is replaced, not just the value, and the rest of the store's
  // message reaches the user.
  EXPECT_EQ(out.value["detail"], "expired [redacted]");
}

TEST_F(Pipeline, CreateRegistersTheItemsInOrder) {
  signed_in();
  cloud_.route("POST", "/api/v1/velq_uploads", Reply::json(201, {{"queued", 2}}));
  // B stands before A so that any sorting on the way would be noticed.
  const Json items = Json::array({{{"name", "B.pdf"}, {"file_path", "u/b"}, {"s3_key", "b"}},
                                  {{"name", "A.pdf"}, {"file_path", "u/a"}, {"s3_key", "a"}}});
  const auto out = run("uploads_create", {{"items", items}});
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value, (Json{{"queued", 2}}));
  // The list is wrapped in a velq_uploads member but otherwise sent as it came.
  EXPECT_TRUE(same_json(cloud_.requests_to("/api/v1/velq_uploads")[0].json(),
                        Json{{"velq_uploads", items}}));
}

}  // namespace
}  // namespace vq::app::testing
