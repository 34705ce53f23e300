#include "platform/http/detail/error_kind.hpp"

namespace platform::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect: return "connect";
    case ErrorKind::Send: return "send";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Body: return "body";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Other: return "other";
  }
  return "other";
}

namespace detail {

namespace {

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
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
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

ErrorKind classify(CURLcode code, FailurePoint point) {
  // Whatever breaks once the head is in, the body is what was lost.
  if (point.head_received) return ErrorKind::Body;
  if (code == CURLE_OPERATION_TIMEDOUT) return ErrorKind::Timeout;
  if (is_connect_failure(code)) return ErrorKind::Connect;
  if (code == CURLE_SEND_ERROR) return ErrorKind::Send;
  // A server that resets or closes while the body is still going out shows up
  // on the receiving side too; the request was not delivered either way.
  if (point.body_unsent &&
      (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE)) {
    return ErrorKind::Send;
  }
  return ErrorKind::Other;
}

}  // namespace detail

}  // namespace platform::http
