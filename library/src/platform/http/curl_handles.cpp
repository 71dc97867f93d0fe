/*
 * Creates, moves and frees libcurl's handles. Both create() functions go through global_init(), so
 * whichever runs first initialises libcurl for the process. Moved-from owners hold null, which
 * their destructors accept.
 */
#include "platform/http/curl_handles.hpp"

#include <string>

namespace quillarden::platform::http {

namespace {

// libcurl wants one global initialisation before any handle; this libcurl
// is built thread-safe, so a function-local static suffices.
bool global_init() {
  // A failure is remembered as well: it is not tried again, and later create() calls fail with
  // CURLE_FAILED_INIT.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

std::expected<CurlEasy, CURLcode> CurlEasy::create() {
  if (!global_init()) return std::unexpected(CURLE_FAILED_INIT);
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::unexpected(CURLE_FAILED_INIT);
  return CurlEasy(h);
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
  // Without this test a self-move would clean up the handle and then store the freed pointer
  // again.
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurlEasy::~CurlEasy() {
  if (handle_) curl_easy_cleanup(handle_);
}

std::expected<CurlMulti, CURLcode> CurlMulti::create() {
  if (!global_init()) return std::unexpected(CURLE_FAILED_INIT);
  CURLM* h = curl_multi_init();
  if (h == nullptr) return std::unexpected(CURLE_FAILED_INIT);
  return CurlMulti(h);
}

CurlMulti& CurlMulti::operator=(CurlMulti&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_multi_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurlMulti::~CurlMulti() {
  if (handle_) curl_multi_cleanup(handle_);
}

CurlSlist& CurlSlist::operator=(CurlSlist&& other) noexcept {
  if (this != &other) {
    curl_slist_free_all(list_);
    list_ = std::exchange(other.list_, nullptr);
  }
  return *this;
}

CurlSlist::~CurlSlist() { curl_slist_free_all(list_); }

std::expected<void, CURLcode> CurlSlist::append(std::string_view line) {
  // libcurl copies the text, so the temporary string may go. On failure it returns null and leaves
  // the old list intact, so list_ is replaced only after the check; assigning directly would lose
  // the earlier lines.
  curl_slist* next = curl_slist_append(list_, std::string(line).c_str());
  if (next == nullptr) return std::unexpected(CURLE_OUT_OF_MEMORY);
  list_ = next;
  return {};
}

}  // namespace quillarden::platform::http
