/*
 * Sends one picked file to object storage and, as a separate step, registers stored files with the
 * cloud. upload_file checks the session, reads the file, builds a cleaned name and a fresh object
 * key, asks for a presigned form, posts the bytes and returns an item. It registers nothing
 * itself: the caller passes its items to register_uploads.
 */
#include "application/uploads/pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "application/auth/session.hpp"
#include "application/tally_link/tally_link.hpp"
#include "application/uploads/context.hpp"
#include "support/picked_files.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace vq::app {

namespace {

// Compares ranges directly, so the locale has no say and the bytes of a non-ASCII UTF-8 character
// all fail.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string os_error(int code) { return std::error_code(code, std::system_category()).message(); }

// Falls back to "no-company" in three cases: no company is active, the active one is not in the
// cached list, or it has no company_seo.
std::string company_segment(ports::SecretVault& vault) {
  if (const auto active = active_company_id(vault)) {
    for (const auto& company : cached_companies(vault)) {
      if (company.id == *active) return company.company_seo.value_or("no-company");
    }
  }
  return "no-company";
}

// The stored text is parsed and printed again as an integer, so no slash or other stray character
// can reach the object key. A missing or unparsable id gives "user".
std::string user_segment(ports::SecretVault& vault) {
  if (auto text = read_setting(vault, kKeyUserId)) {
    if (auto id = parse_setting_integer(*text, true)) return std::to_string(*id);
  }
  return "user";
}

// Closes the descriptor on every return path of read_picked_file. Copying is deleted because two
// owners would close the same number twice, and a negative number from a failed open is left
// alone.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Cleans stem and extension by different rules and joins them: " My Bill (1).PDF" has the stem "
// my bill (1)", which becomes "-my-bill-1-", then "my-bill-1", and the result is "my-bill-1.pdf".
std::string sanitize_upload_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot in first place does not start an extension, so ".env" is all stem.
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string stem = support::unicode_lower(split ? name.substr(0, dot) : name);
  const std::string ext = support::unicode_lower(split ? name.substr(dot) : std::string_view());

  std::string out;
  bool in_run = false;
  for (char c : stem) {
    // A hyphen already in the name counts as a kept character and ends the run, so "a -b" becomes
    // "a--b", while two blanks give one hyphen.
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_') {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('-');
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('-');
  // A stem with nothing left but hyphens becomes empty, so "***.pdf" ends as ".pdf".
  out = first == std::string::npos ? std::string()
                                   : out.substr(first, out.find_last_not_of('-') - first + 1);
  // Unlike in the stem, other characters are dropped here and leave no hyphen.
  for (char c : ext) {
    if (c == '.' || ascii_alnum(c)) out.push_back(c);
  }
  return out;
}

std::string upload_content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is taken as the extension, so a file called "pdf" counts as a
  // PDF.
  const std::string ext =
      support::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext == "pdf") return "application/pdf";
  if (ext == "csv") return "text/csv";
  if (ext == "xls") return "application/vnd.ms-excel";
  if (ext == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

// The fresh UUID in each key keeps two uploads of the same file name from landing on one object.
std::string upload_object_key(ports::SecretVault& vault, std::string_view safe_name) {
  return company_segment(vault) + "/velq-uploads-invoices/" + user_segment(vault) + "/" +
         support::uuid_v7().to_string() + "/" + std::string(safe_name);
}

std::expected<std::vector<std::uint8_t>, std::string> read_picked_file(const std::string& path) {
  if (!support::PickedFiles::instance().contains(path)) {
    return std::unexpected(std::string("the file was not chosen in this app's file dialog"));
  }
  // Opened without blocking and checked on the open descriptor, so that a FIFO or a device put in
  // the file's place is never read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // errno is read at once, before another call can change it.
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
  std::vector<std::uint8_t> bytes;
  // The size only saves reallocations. The loop reads until the end of the file, so a file that
  // changed length after fstat still gives whatever read returns.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again; other errors
      // discard what was gathered.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::expected<ports::VelqUploadItem, AppError> upload_file(const AppState& state,
                                                           const std::string& path,
                                                           ProgressSink progress) {
  // Checked before the file is read, so a user without a token or company gets that error first.
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto bytes = read_picked_file(path);
  if (!bytes) {
    return std::unexpected(
        AppError::invalid_input("VQ-UPLOAD-READ", "Could not read the file: " + bytes.error()));
  }
  std::string file_name = std::filesystem::path(path).filename().string();
  // A path that ends in a separator has no file name, and the returned item should not carry a
  // blank one.
  if (file_name.empty()) file_name = "upload";
  const std::string safe_name = sanitize_upload_name(file_name);
  const std::string key = upload_object_key(*state.vault, safe_name);

  auto form = state.uploads->presigned_url(session->token, session->company_id, key);
  if (!form) return std::unexpected(map_uploads_error(std::move(form.error())));

  // The store's client reports the last count once more after the store's answer; the page gets
  // each count once.
  auto last = std::make_shared<std::optional<std::pair<std::uint64_t, std::uint64_t>>>();
  // last sits behind a shared pointer, so copies of this callback compare against the same count.
  // It starts empty, which lets the first report through even at zero bytes.
  ports::UploadProgress report = [progress, last](std::uint64_t sent, std::uint64_t total) {
    if (*last == std::pair(sent, total)) return;
    *last = std::pair(sent, total);
    if (progress) progress(support::Json{{"sent", sent}, {"total", total}});
  };
  // The bytes are moved out, so they must not be used afterwards, while the form is still needed
  // below. The content type comes from the same cleaned name that is posted.
  auto posted = state.uploads->upload_to_presigned_streaming(
      *form, safe_name, std::move(*bytes), upload_content_type(safe_name), std::move(report));
  if (!posted) {
    // The query is a view into form->url, which is still alive here, and is removed from any text
    // the mapping logs or returns.
    return std::unexpected(map_uploads_error(std::move(posted.error()), {url_query(form->url)}));
  }

  // A "key" field in the form wins over the key that was asked for; the requested key serves only
  // when the form names none.
  const auto field = form->url_fields.find("key");
  const std::string stored_key = field != form->url_fields.end() ? field->second : key;
  std::string base = form->url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone from the base, so "b//" and "k" join as "b/k". The item shows the
  // original file name, while its key holds the cleaned one.
  return ports::VelqUploadItem{file_name, base + "/" + stored_key, stored_key};
}

std::expected<support::Json, AppError> register_uploads(
    const AppState& state, const std::vector<ports::VelqUploadItem>& items) {
  // Token and company are looked up again and not carried over from upload_file, so sign-in must
  // still hold at this point.
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  auto answer = state.uploads->create_uploads(session->token, session->company_id, items);
  if (!answer) return std::unexpected(map_uploads_error(std::move(answer.error())));
  return std::move(*answer);
}

}  // namespace vq::app
