// Owners of libcurl's handles: one move-only class per handle type, the
// fallible part in create().
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string_view>
#include <utility>

namespace quillarden::platform::http {

// An easy handle (one transfer's options and state).
class CurlEasy {
 public:
  // Fails with CURLE_FAILED_INIT when libcurl cannot be initialised or the
  // handle cannot be made. Runs the process-wide curl_global_init once.
  static std::expected<CurlEasy, CURLcode> create();
  CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlEasy& operator=(CurlEasy&& other) noexcept;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy();

  CURL* get() const { return handle_; }

 private:
  explicit CurlEasy(CURL* h) : handle_(h) {}
  CURL* handle_;
};

// A multi handle: drives transfers without blocking and waits on their sockets.
class CurlMulti {
 public:
  static std::expected<CurlMulti, CURLcode> create();
  CurlMulti(CurlMulti&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlMulti& operator=(CurlMulti&& other) noexcept;
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  ~CurlMulti();

  CURLM* get() const { return handle_; }

 private:
  explicit CurlMulti(CURLM* h) : handle_(h) {}
  CURLM* handle_;
};

// A list of request header lines.
class CurlSlist {
 public:
  CurlSlist() = default;
  CurlSlist(CurlSlist&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  CurlSlist& operator=(CurlSlist&& other) noexcept;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist();

  // Adds one line; fails with CURLE_OUT_OF_MEMORY.
  std::expected<void, CURLcode> append(std::string_view line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace quillarden::platform::http
