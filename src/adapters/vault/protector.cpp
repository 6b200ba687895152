/*
 * Seals values with AES-256-GCM under one wrapping key and decides where that key comes from.
 * `default_protector` asks the desktop's secret service first and falls back to an owner-only key
 * file, or to a protector that refuses everything when no key can be had. The guiding rule is that
 * a key which may already have sealed values is not silently replaced: a locked keyring stops the
 * choice, and an existing key file is preferred to a new key. Keys travel as 64 hexadecimal digits
 * in both stores. Temporary copies are wiped with `OPENSSL_cleanse` at several points on the way.
 */
#include "adapters/vault/protector.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/uuid.hpp"

namespace vq::vault {
namespace {

constexpr const char* kTarget = "vq_adapter_vault::protector";
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Frees the context on every return path. Creation may fail and leave null, so users test `ctx`
// before the first call; freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// A sealed value is the marker, a 12-byte nonce, the ciphertext and a 16-byte tag. GCM keeps the
// length of the text, so 5 bytes of plain text become the marker plus 12 + 5 + 16 = 33 bytes.
class AesGcmProtector final : public DataProtector {
 public:
  AesGcmProtector(const WrappingKey& key, std::string source, std::vector<WrappingKey> also_opens)
      : key_(key), also_opens_(std::move(also_opens)), source_(std::move(source)) {}
  // The protector keeps its own copies of the keys, so callers can wipe theirs after construction,
  // and these copies are wiped here.
  ~AesGcmProtector() override {
    OPENSSL_cleanse(key_.data(), key_.size());
    for (auto& k : also_opens_) OPENSSL_cleanse(k.data(), k.size());
  }

  std::expected<std::string, std::string> protect(std::string_view name,
                                                  std::string_view plain) const override {
    std::string out(kSealMarker);
    unsigned char nonce[kNonceLen];
    // Each call draws a fresh nonce: GCM loses its protection when one key is used twice with the
    // same nonce. Sealing the same text twice therefore gives different bytes.
    support::random_bytes(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    CipherCtx c;
    int len = 0;
    // The order is fixed: the cipher first, then the nonce length, then key and nonce. The last
    // call has no output buffer, which makes the name associated data: the tag covers it, but it
    // is not stored in the result, so a value copied under another name does not open.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                          static_cast<int>(name.size())) != 1) {
      return std::unexpected(std::string("encryption setup failed"));
    }
    std::size_t head = out.size();
    // Room for ciphertext and tag is made before `dst` is taken, because growing the string may
    // move its storage.
    out.resize(head + plain.size() + kTagLen);
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + head);
    if (EVP_EncryptUpdate(c.ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
      return std::unexpected(std::string("encryption failed"));
    }
    int fin = 0;
    // The tag exists only after the final step, so it is fetched second and placed right behind
    // the ciphertext.
    if (EVP_EncryptFinal_ex(c.ctx, dst + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, dst + plain.size()) != 1) {
      return std::unexpected(std::string("encryption failed"));
    }
    return out;
  }

  std::expected<std::string, std::string> unprotect(std::string_view name,
                                                    std::string_view sealed) const override {
    auto plain = open_with(key_, name, sealed);
    // The further keys are tried only while nothing has opened the value. If none fits, the error
    // of the main key is the one returned, as failures of the others are dropped.
    for (const auto& other : also_opens_) {
      if (plain) break;
      if (auto again = open_with(other, name, sealed)) plain = std::move(again);
    }
    return plain;
  }

  std::string source() const override { return source_; }

 private:
  static std::expected<std::string, std::string> open_with(const WrappingKey& key,
                                                           std::string_view name,
                                                           std::string_view sealed) {
    // The length test guards the slicing below, where a shorter input would make the subtraction
    // wrap around. An empty plain text seals to exactly this minimum, so it is accepted.
    if (!is_sealed(sealed) || sealed.size() < kSealMarker.size() + kNonceLen + kTagLen) {
      return std::unexpected(std::string("not a sealed value"));
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kSealMarker.size());
    std::string_view body = sealed.substr(kSealMarker.size() + kNonceLen);
    std::string_view ct = body.substr(0, body.size() - kTagLen);
    // Copied because OpenSSL takes the tag through a pointer that is not const.
    std::string tag(body.substr(body.size() - kTagLen));
    CipherCtx c;
    int len = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                          static_cast<int>(name.size())) != 1) {
      return std::unexpected(std::string("decryption setup failed"));
    }
    std::string out(ct.size(), '\0');
    // The decrypted bytes are not yet proven here; the tag given in the second call is compared
    // only in the final step.
    if (EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(ct.data()),
                          static_cast<int>(ct.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1) {
      return std::unexpected(std::string("decryption failed"));
    }
    int fin = 0;
    // A wrong key, a wrong name and altered bytes all fail here alike and cannot be told apart.
    // The output is wiped, since unauthenticated text must not reach the caller.
    if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
      OPENSSL_cleanse(out.data(), out.size());
      return std::unexpected(
          std::string("the value cannot be unprotected for this user (wrong key or altered)"));
    }
    return out;
  }

  WrappingKey key_;
  std::vector<WrappingKey> also_opens_;
  std::string source_;
};

// Lets the vault open when no key is available: sealing and unsealing fail with the stored reason,
// which the vault passes on as a `Backend` error, while entries still in clear remain readable.
class UnavailableProtector final : public DataProtector {
 public:
  explicit UnavailableProtector(std::string reason) : reason_(std::move(reason)) {}
  std::expected<std::string, std::string> protect(std::string_view,
                                                  std::string_view) const override {
    return std::unexpected("data protection unavailable: " + reason_);
  }
  std::expected<std::string, std::string> unprotect(std::string_view,
                                                    std::string_view) const override {
    return std::unexpected("data protection unavailable: " + reason_);
  }
  std::string source() const override { return "unavailable"; }

 private:
  std::string reason_;
};

// Writes the high half of each byte first, as `from_hex` expects: the byte 163 is 10 * 16 + 3 and
// becomes "a3".
std::string to_hex(const WrappingKey& key) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Line ends are dropped first, because the key file ends with a newline. Anything but exactly 64
// digits after that gives no key, so a truncated text is not padded into one.
std::optional<WrappingKey> from_hex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  WrappingKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    // Tested before the two halves are combined, as the -1 for a character that is no digit would
    // otherwise mix into the byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

// The folder that holds the key file: created owner-only (with its missing parents), refused when
// another user owns it or others may write into it.
// Each missing folder down to `dir` made owner-only, whatever the umask.
std::expected<void, std::string> make_private_folders(const std::filesystem::path& dir) {
  struct stat st {};
  // Whatever already exists is accepted here, even if it is not a folder; `ensure_key_folder`
  // judges the last one afterwards.
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return {};
  // The root is its own parent, so the comparison keeps the recursion from running forever.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = make_private_folders(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text(("cannot create " + dir.string()).c_str()));
  }
  return {};
}

std::expected<void, std::string> ensure_key_folder(const std::filesystem::path& dir) {
  if (auto made = make_private_folders(dir); !made) return made;
  struct stat st {};
  // Uses `lstat`, so a symbolic link in place of the folder is seen as a link and refused by the
  // next test instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Whoever could write here could have swapped the key file already: narrowing the folder now
  // would hide that, so such a folder is not used.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(dir.string() + " may be written by others");
  }
  // Only read and search rights of others can be left at this point, and those are taken away:
  // mode 0755 becomes 0700, while 0775 was refused above for its group write bit.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(errno_text(("cannot restrict " + dir.string()).c_str()));
  }
  return {};
}

// Has three outcomes: a key, an empty optional when the file is missing, and an error for
// everything else. They must stay apart, because `load_or_create_key_file` makes a new key only
// for a missing file, and an unusable one may still matter to values sealed before.
std::expected<std::optional<WrappingKey>, std::string> read_key_file(
    const std::filesystem::path& path) {
  // With O_NOFOLLOW a symbolic link under the key file's name makes the open fail.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<WrappingKey>{};
    return std::unexpected(errno_text(("cannot open key file " + path.string()).c_str()));
  }
  struct stat st {};
  std::string text;
  // Asks the open descriptor and not the path, so the owner and mode checked below belong to the
  // very file that was read.
  bool ok = ::fstat(fd, &st) == 0;
  // A file above 4096 bytes, or one that is not regular, is not read at all. `text` then stays
  // empty and the checks below turn the file away.
  if (ok && S_ISREG(st.st_mode) && st.st_size <= 4096) {
    text.resize(static_cast<std::size_t>(st.st_size));
    ssize_t got = ::read(fd, text.data(), text.size());
    ok = got == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  if (!ok) return std::unexpected("cannot read key file " + path.string());
  if (!S_ISREG(st.st_mode)) return std::unexpected("key file " + path.string() + " is not a file");
  if (st.st_uid != ::geteuid()) {
    return std::unexpected("key file " + path.string() + " belongs to another user");
  }
  // Unlike the folder, the file is not narrowed but refused, since others may already have read
  // the key: 0640 & 077 leaves 040, which is not zero.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected("key file " + path.string() + " is accessible by other users");
  }
  auto key = from_hex(text);
  // Wiped before the result is tested, so both outcomes leave no key text in this buffer.
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) return std::unexpected("key file " + path.string() + " does not hold a key");
  return key;
}

// Lookup and store must use this same schema and the same `purpose` value, or a stored key would
// not be found again. It is static because libsecret gets a pointer to it.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "in.velquor.desktop.DataProtection",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

}  // namespace

// Looks at the marker alone. Whether the rest is long enough and genuine is settled when the value
// is opened.
bool is_sealed(std::string_view bytes) { return bytes.starts_with(kSealMarker); }

std::shared_ptr<DataProtector> make_aes_gcm_protector(const WrappingKey& key, std::string source,
                                                      std::vector<WrappingKey> also_opens) {
  return std::make_shared<AesGcmProtector>(key, std::move(source), std::move(also_opens));
}

std::shared_ptr<DataProtector> make_unavailable_protector(std::string reason) {
  return std::make_shared<UnavailableProtector>(std::move(reason));
}

// Returns the key in the file, or makes one if the file is missing. Any other trouble with the
// folder or the file is an error and leaves an existing file as it is.
std::expected<WrappingKey, std::string> load_or_create_key_file(const std::filesystem::path& path) {
  if (auto r = ensure_key_folder(path.parent_path()); !r) return std::unexpected(r.error());
  auto existing = read_key_file(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;

  WrappingKey key{};
  support::random_bytes(key.data(), key.size());
  std::string hex = to_hex(key) + "\n";
  // Written under a private name, then linked into place: the key file never exists half
  // written, and a key another process put there first is kept and read.
  std::filesystem::path tmp = path;
  // The process id keeps two processes that start together from writing into one temporary file.
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(("cannot create " + tmp.string()).c_str()));
  // A short write counts as failure, and the data is flushed before the link below gives it the
  // real name.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) &&
            ::fsync(fd) == 0;
  // The message is built before `close` and `unlink`, which may change `errno`.
  std::string err = ok ? "" : errno_text(("cannot write " + tmp.string()).c_str());
  ::close(fd);
  OPENSSL_cleanse(hex.data(), hex.size());
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  // `link` fails with EEXIST when the name is taken, whereas `rename` would replace the other
  // process's key and leave what it had sealed unreadable.
  int linked = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (link_errno != EEXIST) {
      errno = link_errno;
      return std::unexpected(errno_text(("cannot create key file " + path.string()).c_str()));
    }
    // Another process won the race: its key is used and the one made here is dropped, so both seal
    // with the same key.
    auto theirs = read_key_file(path);
    if (!theirs) return std::unexpected(theirs.error());
    if (!*theirs) return std::unexpected("key file " + path.string() + " vanished");
    return **theirs;
  }
  // Flushes the folder entry, so that the new name survives a crash. A failure here is not
  // reported, since the file itself is in place.
  int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return key;
}

// A relative XDG_CONFIG_HOME is ignored, as it would make the key's place depend on the current
// folder. With HOME set to /home/u the base is then /home/u/.config; without either there is no
// path, and callers must do without a key file.
std::optional<std::filesystem::path> default_key_file_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = std::filesystem::path(home) / ".config";
  }
  return base / "in.velquor.desktop" / "keys" / "vault-protection.key";
}

// Checks for an address or a socket without connecting, so true does not mean that a secret
// service will answer.
bool session_bus_known() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The caller reads the result in this order: `answered` false means no service, so the key file
// may be used; `key` holds a usable key; `locked` means that a key may exist but cannot be seen.
// If none of these applies, the service holds no usable key, and `error` is filled when an item
// was found that is not one.
SecretServiceLookup secret_service_lookup() {
  SecretServiceLookup out;
  if (!session_bus_known()) {
    out.error = "no session bus";
    return out;
  }
  GError* error = nullptr;
  // The attribute list has variable length and ends with a null pointer; the cast ensures that a
  // pointer is passed there.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "purpose", "vault",
                                              static_cast<char*>(nullptr));
  if (error) {
    out.error = error->message ? error->message : "secret service error";
    g_error_free(error);
    return out;
  }
  out.answered = true;
  if (secret) {
    out.key = from_hex(secret);
    if (!out.key) out.error = "the secret service's wrapping key item does not hold a key";
    // Memory handed out by the lookup must go back through libsecret's own function, which also
    // clears it.
    secret_password_free(secret);
    return out;
  }
  // The lookup answers nothing, without an error, for an item in a locked collection (an unlock
  // prompt that was dismissed or could not be shown). The key is stored in the default
  // collection: while that is locked, whether it holds a key cannot be told, so it counts as held.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // `error` is passed on only when the first call gave a service. A null collection without an
  // error means that no default collection exists, so nothing can be hidden in it and the result
  // is not marked locked.
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                 SECRET_COLLECTION_NONE, nullptr, &error)
              : nullptr;
  if (error || !service) {
    out.locked = true;
    out.error = error && error->message ? error->message : "secret service keyring unknown";
  } else if (collection && secret_collection_get_locked(collection)) {
    out.locked = true;
    out.error = "the secret service keyring that holds the wrapping key is locked";
  }
  if (error) g_error_free(error);
  if (collection) g_object_unref(collection);
  if (service) g_object_unref(service);
  return out;
}

// Stores the key as hexadecimal text, the form that `secret_service_lookup` reads back with
// `from_hex`.
std::expected<void, std::string> secret_service_store(const WrappingKey& key) {
  std::string hex = to_hex(key);
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, "Velquor Desktop vault protection key", hex.c_str(),
      nullptr, &error, "purpose", "vault", static_cast<char*>(nullptr));
  OPENSSL_cleanse(hex.data(), hex.size());
  if (!ok || error) {
    std::string msg = error && error->message ? error->message : "secret service refused the key";
    if (error) g_error_free(error);
    return std::unexpected(msg);
  }
  return {};
}

std::shared_ptr<DataProtector> default_protector() {
  auto file = default_key_file_path();
  // Shared by the three ways that end at the key file. It always returns a protector, the refusing
  // one if there is no path or no usable key, so callers need no null check.
  auto from_file = [&]() -> std::shared_ptr<DataProtector> {
    if (!file) {
      VQ_WARN(kTarget, "data protection unavailable", {"error", "no home folder"});
      return make_unavailable_protector("no home folder for the key file");
    }
    auto key = load_or_create_key_file(*file);
    if (!key) {
      VQ_WARN(kTarget, "data protection unavailable", {"error", key.error()});
      return make_unavailable_protector(key.error());
    }
    VQ_INFO(kTarget, "data protection: key file", {"path", file->string()});
    auto p = make_aes_gcm_protector(*key, "key file");
    OPENSSL_cleanse(key->data(), key->size());
    return p;
  };

  auto ss = secret_service_lookup();
  if (!ss.answered) {
    VQ_DEBUG(kTarget, "secret service not available", {"error", ss.error});
    return from_file();
  }
  if (ss.key) {
    VQ_INFO(kTarget, "data protection: secret service");
    // A key file made at a start when the service did not answer sealed the values written then;
    // they stay readable beside the service's own.
    std::vector<WrappingKey> also_opens;
    if (file) {
      // Only reads, so no key file is created when the service holds the key. A missing or refused
      // file is passed over, and the service's key then works alone.
      if (auto k = read_key_file(*file); k && *k) also_opens.push_back(**k);
    }
    auto p = make_aes_gcm_protector(*ss.key, "secret service", std::move(also_opens));
    OPENSSL_cleanse(ss.key->data(), ss.key->size());
    return p;
  }
  // Neither a new key nor the key file is used here: values sealed now under another key would not
  // open once the keyring is unlocked and its own key is used again.
  if (ss.locked) {
    VQ_WARN(kTarget, "data protection unavailable", {"error", ss.error});
    return make_unavailable_protector(ss.error);
  }
  if (!ss.error.empty()) VQ_WARN(kTarget, "secret service key unusable", {"error", ss.error});
  // A key file made while no service answered stays the key: its values must stay readable.
  std::error_code ec;
  // The form with `ec` does not throw; if the check itself fails, the file counts as absent.
  if (file && std::filesystem::exists(*file, ec)) return from_file();
  WrappingKey key{};
  support::random_bytes(key.data(), key.size());
  // The new key is used only after the service has stored it, since values sealed with a key kept
  // nowhere would be lost at the next start.
  if (auto stored = secret_service_store(key); stored) {
    VQ_INFO(kTarget, "data protection: secret service");
    auto p = make_aes_gcm_protector(key, "secret service");
    OPENSSL_cleanse(key.data(), key.size());
    return p;
  } else {
    VQ_WARN(kTarget, "secret service refused the wrapping key", {"error", stored.error()});
  }
  OPENSSL_cleanse(key.data(), key.size());
  // The refused key is wiped and not reused; the key file path loads or makes its own.
  return from_file();
}

}  // namespace vq::vault
