// Where TLS trust anchors come from: SSL_CERT_FILE and SSL_CERT_DIR when set
// (each replaces its own default, as in OpenSSL), otherwise the system store.
// The system store is the FreeBSD layout (the bundle
// /usr/local/etc/ssl/cert.pem, the folders /etc/ssl/certs and
// /usr/local/share/certs) where present, else the Debian one.
#pragma once

#include <optional>
#include <string>

namespace quillarden::platform::http {

struct TrustAnchors {
  std::optional<std::string> bundle_file;  // PEM bundle; none: no file
  std::optional<std::string> directories;  // hashed folders, ":"-separated; none: no folder
};

// Reads the environment and the file system now; an empty variable counts as
// unset. Any thread (the environment is only read).
TrustAnchors trust_anchors();

}  // namespace quillarden::platform::http
