/*
 * Picks the certificate bundle and the certificate folders for TLS. The two are settled
 * independently: a variable that holds text wins, and otherwise the file system is probed for a
 * default. Nothing is cached, so each call sees the environment and the disk as they are then.
 */
#include "platform/http/trust_store.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace quillarden::platform::http {

namespace {

constexpr std::string_view kFreeBsdBundle = "/usr/local/etc/ssl/cert.pem";
constexpr std::array<std::string_view, 2> kFreeBsdDirectories = {"/etc/ssl/certs", "/usr/local/share/certs"};
constexpr std::string_view kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool is_file(std::string_view path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; a failed stat reads as
  // absent.
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> default_bundle() {
  if (is_file(kFreeBsdBundle)) return std::string(kFreeBsdBundle);
  if (is_file(kDebianBundle)) return std::string(kDebianBundle);
  return std::nullopt;
}

// FreeBSD's two folders, as far as they exist; Debian's /etc/ssl/certs is
// the first of them.
std::optional<std::string> default_directories() {
  std::string joined;
  for (std::string_view d : kFreeBsdDirectories) {
    if (!is_directory(d)) continue;
    // The colon goes only between folders that were found: with just the second present there is
    // no leading one.
    if (!joined.empty()) joined.push_back(':');
    joined += d;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

TrustAnchors trust_anchors() {
  TrustAnchors anchors;
  anchors.bundle_file = env("SSL_CERT_FILE");
  // A path from the environment is taken as it stands; only the defaults are probed.
  if (!anchors.bundle_file) anchors.bundle_file = default_bundle();
  anchors.directories = env("SSL_CERT_DIR");
  if (!anchors.directories) anchors.directories = default_directories();
  return anchors;
}

}  // namespace quillarden::platform::http
