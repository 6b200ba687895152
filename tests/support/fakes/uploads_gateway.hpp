/*
 * Stands in for the uploads port in tests by passing each call to the scripted object of the same
 * name in `on`, which records the arguments and picks the answer. Three operations,
 * `upload_to_presigned_streaming`, `bulk_destroy` and `set_invoice_client`, first ask whether the
 * test chose the port's own body; for the others `uses_port_default` changes nothing, as their
 * overrides never ask. The fake checks no argument itself, so a test that cares about tokens, ids
 * or bodies reads them back from the record or scripts an answer that looks at them.
 */
#pragma once
// The cloud's uploads, documents, vendors and clients port, scripted per operation. Every call is
// recorded; an unscripted call fails the test. One member of `on` per operation of the port, in the
// port's order.

#include "ports/cloud.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakeUploadsGateway final : public ports::UploadsGateway {
 public:
  // Each operation of this port returns a `Result`, so an unscripted call answers with an error in
  // every case, besides failing the test.
  template <class T>
  using Result = std::expected<T, ports::UploadsError>;

  // The name literal, the member name and the override that forwards to it have to be kept in step
  // by hand. Several operations share a signature, so a call forwarded to the wrong member would
  // still compile and would show up only in the records or in the failure message.
  struct Script {
    static ports::UploadsError unscripted() {
      return ports::UploadsError{ports::UploadsError::Network, "unscripted call"};
    }

    Scripted<Result<ports::PresignedPost>(const std::string&, std::int64_t, const std::string&)>
        presigned_url{"UploadsGateway::presigned_url", unscripted()};
    // `std::decay_t` strips references, so the record owns copies of the target, the names and the
    // whole byte buffer. A test can compare the bytes after the caller's buffer is gone; the
    // copies stay until the fake is destroyed.
    Scripted<Result<void>(const ports::PresignedPost&, const std::string&,
                          std::vector<std::uint8_t>, const std::string&)>
        upload_to_presigned{"UploadsGateway::upload_to_presigned", unscripted()};
    Scripted<Result<void>(const ports::PresignedPost&, const std::string&,
                          std::vector<std::uint8_t>, const std::string&, ports::UploadProgress)>
        upload_to_presigned_streaming{"UploadsGateway::upload_to_presigned_streaming",
                                      unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t,
                                   const std::vector<ports::VelqUploadItem>&)>
        create_uploads{"UploadsGateway::create_uploads", unscripted()};
    // One-off answers suit code that calls this repeatedly. With two `returns_once` and no
    // standing answer, the first two calls get them in order and the third fails the test.
    Scripted<Result<support::Json>(const std::string&, std::int64_t, const ports::QueryPairs&)>
        list_uploads{"UploadsGateway::list_uploads", unscripted()};
    Scripted<Result<void>(const std::string&, std::int64_t, const std::string&,
                          const std::optional<std::string>&)>
        retry_parsing{"UploadsGateway::retry_parsing", unscripted()};
    Scripted<Result<void>(const std::string&, std::int64_t, const std::string&)> replace_existing{
        "UploadsGateway::replace_existing", unscripted()};
    Scripted<Result<void>(const std::string&, std::int64_t, const std::string&)> delete_upload{
        "UploadsGateway::delete_upload", unscripted()};
    Scripted<Result<void>(const std::string&, std::int64_t, const std::vector<std::int64_t>&)>
        bulk_destroy{"UploadsGateway::bulk_destroy", unscripted()};
    // `kind` sits before the id here, which shifts the positions in the record: the id is
    // `std::get<3>(on.get_document.last())`, but `std::get<2>(on.delete_upload.last())`.
    Scripted<Result<support::Json>(const std::string&, std::int64_t, ports::ReviewKind,
                                   const std::string&)>
        get_document{"UploadsGateway::get_document", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t, ports::ReviewKind,
                                   const std::string&, const support::Json&)>
        update_document{"UploadsGateway::update_document", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t, const std::string&,
                                   const std::string&, const std::optional<std::string>&)>
        set_invoice_client{"UploadsGateway::set_invoice_client", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t, ports::ReviewKind,
                                   const std::string&, const std::string&)>
        change_approval_status{"UploadsGateway::change_approval_status", unscripted()};
    Scripted<Result<ports::FetchedFile>(const std::string&)> fetch_file{
        "UploadsGateway::fetch_file", unscripted()};
    // `vendor`, `client` and `search_vendors` have identical signatures. The last string is an id
    // for the first two and a search term for the third.
    Scripted<Result<support::Json>(const std::string&, std::int64_t, const std::string&)> vendor{
        "UploadsGateway::vendor", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t, const std::string&)> client{
        "UploadsGateway::client", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t, const std::string&)>
        search_vendors{"UploadsGateway::search_vendors", unscripted()};
    Scripted<Result<support::Json>(const std::string&, std::int64_t)> company_usage{
        "UploadsGateway::company_usage", unscripted()};
  };
  // Script an operation before the code under test calls it; the queue and the standing answer are
  // looked up at the moment of the call. Asking `last()` of an operation that was never called
  // fails the test and returns empty arguments.
  Script on;

  Result<ports::PresignedPost> presigned_url(const std::string& token, std::int64_t company_id,
                                             const std::string& key) override {
    return on.presigned_url(token, company_id, key);
  }
  // `bytes` arrives by value and is passed on as an lvalue, because the scripted object takes
  // const references: it copies the buffer into its record and then shows the same buffer to the
  // answer.
  Result<void> upload_to_presigned(const ports::PresignedPost& target, const std::string& file_name,
                                   std::vector<std::uint8_t> bytes,
                                   const std::string& content_type) override {
    return on.upload_to_presigned(target, file_name, bytes, content_type);
  }
  // The fake itself does nothing with `progress` except record it and hand it to the scripted
  // answer or the port's body. An answer set with `returns` ignores it, so a test that needs
  // progress activity has to use `answers` or the port's default.
  Result<void> upload_to_presigned_streaming(const ports::PresignedPost& target,
                                             const std::string& file_name,
                                             std::vector<std::uint8_t> bytes,
                                             const std::string& content_type,
                                             ports::UploadProgress progress) override {
    // `bytes` and `progress` are not moved, since both are needed again after this check,
    // whichever way it goes. If the port's body makes virtual calls on this object, they come back
    // to the fake and are recorded under their own operations.
    if (on.upload_to_presigned_streaming.takes_port_default(target, file_name, bytes, content_type,
                                                            progress)) {
      return ports::UploadsGateway::upload_to_presigned_streaming(target, file_name, bytes,
                                                                  content_type, progress);
    }
    return on.upload_to_presigned_streaming(target, file_name, bytes, content_type, progress);
  }
  Result<support::Json> create_uploads(const std::string& token, std::int64_t company_id,
                                       const std::vector<ports::VelqUploadItem>& items) override {
    return on.create_uploads(token, company_id, items);
  }
  Result<support::Json> list_uploads(const std::string& token, std::int64_t company_id,
                                     const ports::QueryPairs& query) override {
    return on.list_uploads(token, company_id, query);
  }
  // An absent `force_type` is recorded as an empty optional, so a test can tell it from an empty
  // string.
  Result<void> retry_parsing(const std::string& token, std::int64_t company_id,
                             const std::string& id,
                             const std::optional<std::string>& force_type) override {
    return on.retry_parsing(token, company_id, id, force_type);
  }
  Result<void> replace_existing(const std::string& token, std::int64_t company_id,
                                const std::string& id) override {
    return on.replace_existing(token, company_id, id);
  }
  Result<void> delete_upload(const std::string& token, std::int64_t company_id,
                             const std::string& id) override {
    return on.delete_upload(token, company_id, id);
  }
  // An empty `ids` list gets no special treatment: it is recorded and answered like any other.
  // When the port's default is chosen, the list is recorded here first, so the test sees what the
  // caller asked for whatever the default body does with it.
  Result<void> bulk_destroy(const std::string& token, std::int64_t company_id,
                            const std::vector<std::int64_t>& ids) override {
    if (on.bulk_destroy.takes_port_default(token, company_id, ids)) {
      return ports::UploadsGateway::bulk_destroy(token, company_id, ids);
    }
    return on.bulk_destroy(token, company_id, ids);
  }
  Result<support::Json> get_document(const std::string& token, std::int64_t company_id,
                                     ports::ReviewKind kind, const std::string& id) override {
    return on.get_document(token, company_id, kind, id);
  }
  Result<support::Json> update_document(const std::string& token, std::int64_t company_id,
                                        ports::ReviewKind kind, const std::string& id,
                                        const support::Json& body) override {
    return on.update_document(token, company_id, kind, id, body);
  }
  // The record is (token, company_id, id, client_name, client_gst). The id and the name are both
  // strings, so the compiler would not catch a swap; all three forwarding calls below must keep
  // this order.
  Result<support::Json> set_invoice_client(const std::string& token, std::int64_t company_id,
                                           const std::string& id, const std::string& client_name,
                                           const std::optional<std::string>& client_gst) override {
    // Calling `returns` or `answers` after `uses_port_default` switches the default off again.
    // `returns_once` does not: its answer stays queued, unused, while the default is on.
    if (on.set_invoice_client.takes_port_default(token, company_id, id, client_name, client_gst)) {
      return ports::UploadsGateway::set_invoice_client(token, company_id, id, client_name,
                                                       client_gst);
    }
    return on.set_invoice_client(token, company_id, id, client_name, client_gst);
  }
  // `status` is a free string that the fake accepts whatever its value, so a test should assert on
  // `std::get<4>` of the record.
  Result<support::Json> change_approval_status(const std::string& token, std::int64_t company_id,
                                               ports::ReviewKind kind, const std::string& id,
                                               const std::string& status) override {
    return on.change_approval_status(token, company_id, kind, id, status);
  }
  // Takes neither token nor company, so the record holds the URL alone, at position 0. Code that
  // fetches several files can be given an `answers` function that chooses the result by URL.
  Result<ports::FetchedFile> fetch_file(const std::string& url) override {
    return on.fetch_file(url);
  }
  Result<support::Json> vendor(const std::string& token, std::int64_t company_id,
                               const std::string& id) override {
    return on.vendor(token, company_id, id);
  }
  Result<support::Json> client(const std::string& token, std::int64_t company_id,
                               const std::string& id) override {
    return on.client(token, company_id, id);
  }
  Result<support::Json> search_vendors(const std::string& token, std::int64_t company_id,
                                       const std::string& term) override {
    return on.search_vendors(token, company_id, term);
  }
  Result<support::Json> company_usage(const std::string& token, std::int64_t company_id) override {
    return on.company_usage(token, company_id);
  }
};

}  // namespace vq::test
