/*
 * Replaces the password and the query of a URL with kMask. Redacted looks for the password between
 * the scheme and the host, then leaves the rest to withoutQuery; text without "://" comes back
 * unchanged.
 */
#include "platform/base/url.h"

#include "platform/base/secret.h"

namespace platform {

namespace {

// The URL with its query, if any, replaced by the mask ("?" kept): a query
// may carry a credential ("?token=…").
std::string withoutQuery(std::string_view url, size_t authority) {
  // Whichever of ? and # comes first decides: a ? after the # belongs to the fragment, so there is
  // no query to mask.
  size_t question = url.find_first_of("?#", authority);
  if (question == std::string_view::npos || url[question] != '?') return std::string(url);
  size_t end = url.find('#', question);
  if (end == std::string_view::npos) end = url.size();
  if (end == question + 1) return std::string(url);
  return std::string(url.substr(0, question + 1)) + std::string(kMask) +
         std::string(url.substr(end));
}

}  // namespace

std::string Redacted(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t auth_start = scheme_end + 3;
  size_t auth_end = url.find_first_of("/?#", auth_start);
  // The last @ before the path, query or fragment ends the credentials, so in u:p@q@h the whole of
  // p@q is masked.
  size_t at = url.rfind('@', auth_end == std::string_view::npos ? url.size() : auth_end);
  if (at == std::string_view::npos || at < auth_start) return withoutQuery(url, auth_start);
  size_t colon = url.find(':', auth_start);
  // A colon after the @ introduces the port, not a password.
  if (colon == std::string_view::npos || colon > at) return withoutQuery(url, auth_start);
  return std::string(url.substr(0, colon + 1)) + std::string(kMask) +
         withoutQuery(url.substr(at), 0);
}

}  // namespace platform
