/*
 * Builds the HttpError values for failed requests and body reads. The public functions settle a
 * cause, with its text, I/O kind and connect flag, and client_error() adds the headline, kind and
 * address that follow from the ErrorSite. The site's phase and its `connected` flag decide how a
 * failure is told: the same time-out is a connect failure before the connection stands and an
 * operation time-out after it. Some libcurl codes also move the failure to another phase, which
 * changes both kind and headline.
 */
#include "platform/http/http_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quillarden::platform::http {

namespace {

HttpErrorKind kind_of(Phase phase) {
  switch (phase) {
    case Phase::Build:
      return HttpErrorKind::Builder;
    case Phase::Request:
      return HttpErrorKind::Request;
    case Phase::Redirect:
      return HttpErrorKind::Redirect;
    case Phase::Body:
      return HttpErrorKind::Body;
  }
  return HttpErrorKind::Request;
}

// Builder and body headlines leave the address out even when the site has one; client_error()
// still records it in the error's `url`.
std::string headline(const ErrorSite& site) {
  const std::string href = site.url ? site.url->href() : std::string();
  switch (site.phase) {
    case Phase::Build:
      return "builder error";
    case Phase::Request:
      return site.url ? fmt::format("error sending request for url ({})", href) : "error sending request";
    case Phase::Redirect:
      return site.url ? fmt::format("error following redirect for url ({})", href) : "error following redirect";
    case Phase::Body:
      return "error reading a body from connection";
  }
  return "http error";
}

// libcurl's own text for the code, with the error buffer when it adds to it.
std::string describe(CURLcode code, std::string_view detail) {
  std::string text = curl_easy_strerror(code);
  if (!detail.empty() && detail != text) text += fmt::format(" ({})", detail);
  return text;
}

// Codes listed here get the handshake wording and the connect flag in curl_error(); a TLS code
// missing from the list would be reported with libcurl's plain text and no connect flag.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpError client_error(const ErrorSite& site, HttpErrorCause cause, bool timeout) {
  HttpError e;
  e.kind = kind_of(site.phase);
  // Reads the cause's text before the cause is moved into the list below. A cancel during a body
  // read becomes "error reading a body from connection: cancelled".
  e.text = fmt::format("{}: {}", headline(site), cause.text);
  if (site.url) {
    e.url = site.url->href();
    if (site.url->has_host()) e.host = std::string(site.url->host());
  }
  e.timeout = timeout;
  e.causes.push_back(std::move(cause));
  return e;
}

HttpError time_limit_error(const ErrorSite& site, std::string_view what) {
  HttpErrorCause cause;
  cause.io_kind = IoErrorKind::TimedOut;
  // Only a request without a standing connection counts as a connect failure. With `what` as
  // "waiting for the response head" the text is "tcp connect error: waiting for the response head
  // timed out"; once connected it is "operation timed out (waiting for the response head)".
  if (site.phase == Phase::Request && !site.connected) {
    cause.text = fmt::format("tcp connect error: {} timed out", what);
    cause.is_connect = true;
  } else {
    cause.text = fmt::format("operation timed out ({})", what);
  }
  return client_error(site, std::move(cause), true);
}

HttpError head_too_large_error(const ErrorSite& site) {
  return client_error(site,
                      make_cause(fmt::format("response head too large: the head is longer than {} KiB",
                                             kMaxResponseHead / 1024)));
}

HttpError cancelled_error(const ErrorSite& site) { return client_error(site, make_cause("cancelled")); }

HttpError lookup_error(const ErrorSite& site, const LookupError& error) {
  switch (error.failure) {
    case LookupFailure::Cancelled:
      return cancelled_error(site);
    // Returned early so that the text gets no "dns error" prefix: a shortage of descriptors is a
    // local condition and says nothing about the name.
    case LookupFailure::OutOfDescriptors:
      return client_error(site, make_cause(error.text));
    case LookupFailure::NotFound:
    case LookupFailure::TimedOut:
    case LookupFailure::Failed:
      break;
  }
  HttpErrorCause cause;
  cause.text = fmt::format("dns error: {}", error.text);
  cause.is_connect = true;
  // A lookup that ran out of time says nothing of the name: it is a connect
  // time-out, like curl's own resolver time-out, not a name not found.
  const bool timed_out = error.failure == LookupFailure::TimedOut;
  if (timed_out) cause.io_kind = IoErrorKind::TimedOut;
  // The time-out is recorded twice, as the cause's I/O kind and as the error's own flag, so it
  // shows at either level.
  return client_error(site, std::move(cause), timed_out);
}

HttpError curl_error(CURLcode code, std::string_view detail, const ErrorSite& site, int socket_errno) {
  HttpErrorCause cause;
  ErrorSite where = site;
  bool timeout = false;
  // Handled before the switch, whose CURLE_COULDNT_CONNECT case would blame the remote side.
  // EMFILE is the process's own descriptor limit, ENFILE the system's.
  if (code == CURLE_COULDNT_CONNECT && (socket_errno == EMFILE || socket_errno == ENFILE)) {
    return client_error(
        where, make_cause(fmt::format("could not open a socket: {} (out of file descriptors)", std::strerror(socket_errno))));
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // The checker recognises name-resolution failures by these words.
      cause.text = fmt::format("dns error: failed to lookup address information: {}", describe(code, detail));
      cause.is_connect = true;
      break;
    case CURLE_COULDNT_CONNECT:
      cause.text = fmt::format("tcp connect error: {}", describe(code, detail));
      cause.is_connect = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      timeout = true;
      cause.io_kind = IoErrorKind::TimedOut;
      // Same split as in time_limit_error(), so a time-out noticed by libcurl and one noticed by
      // the client are classed alike.
      if (where.phase == Phase::Request && !where.connected) {
        cause.text = fmt::format("tcp connect error: {}", describe(code, detail));
        cause.is_connect = true;
      } else {
        cause.text = fmt::format("operation timed out: {}", describe(code, detail));
      }
      break;
    // Without a connection, only the Request phase turns into Build; a failure while following a
    // redirect keeps its phase and so its redirect headline.
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a connection this is a reply curl refuses to read (an ICY
      // status line); before one, an address curl will not request.
      if (where.connected) {
        cause.text = fmt::format("invalid HTTP response: {}", describe(code, detail));
      } else {
        where.phase = where.phase == Phase::Request ? Phase::Build : where.phase;
        cause.text = fmt::format("URL scheme is not allowed: {}", describe(code, detail));
      }
      break;
    // On a standing connection in the Request phase the error stays a request error; in other
    // situations it is a real shortage of memory and becomes a builder error.
    case CURLE_OUT_OF_MEMORY:
      // On a standing connection this is libcurl refusing a header line
      // longer than it keeps: the server's answer, not the request, is bad.
      if (where.phase == Phase::Request && where.connected) {
        cause.text = fmt::format("response head too large: a header line is longer than {} KiB",
                                 CURL_MAX_HTTP_HEADER / 1024);
        break;
      }
      where.phase = Phase::Build;
      cause.text = describe(code, detail);
      break;
    // These codes concern how the request or the handle was set up, not the exchange with the
    // server, so the failure is reported as a builder error whatever phase the caller named.
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      where.phase = Phase::Build;
      cause.text = describe(code, detail);
      break;
    // HttpClient::get() counts redirects itself; a limit reported by libcurl ends up under the
    // same error kind.
    case CURLE_TOO_MANY_REDIRECTS:
      where.phase = Phase::Redirect;
      cause.text = describe(code, detail);
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      cause.text = fmt::format("invalid HTTP response: {}", describe(code, detail));
      break;
    // UnexpectedEof sets a connection that ended early apart from the unreadable replies above,
    // which carry no I/O kind.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      cause.text = fmt::format("connection closed before message completed: {}", describe(code, detail));
      cause.io_kind = IoErrorKind::UnexpectedEof;
      break;
    default:
      if (is_tls_failure(code)) {
        cause.text = fmt::format("tls handshake failed: {}", describe(code, detail));
        cause.is_connect = true;
      } else {
        cause.text = describe(code, detail);
      }
      break;
  }
  // Has to follow the switch, since cases such as the TLS one set the flag without looking at the
  // phase. A TLS failure during a body read keeps its text but does not count as a failure to
  // connect.
  if (where.phase == Phase::Body) cause.is_connect = false;  // the connection stood
  return client_error(where, std::move(cause), timeout);
}

}  // namespace quillarden::platform::http
