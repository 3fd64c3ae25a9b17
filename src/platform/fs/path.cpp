/*
 * Computes on path text alone, by cutting a path into its elements and building a new string from
 * them. Clean is the core: Join and Dir pass their result through it, and Rel compares two cleaned
 * paths element by element. Base and Ext work directly on the text as given. Elements hands out
 * views into its argument, so that text has to outlive the list.
 */
#include "platform/fs/path.h"

#include <vector>

namespace platform::fs {
namespace {

// Splits on "/" and drops empty elements.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // start ends at size + 1, one past the last separator found. "a//b" gives "a", then an empty
  // stretch that is skipped, then "b".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t leading_dotdots = 0;  // ".." elements that cannot be resolved
  for (std::string_view element : Elements(path)) {
    if (element == ".") continue;
    if (element == "..") {
      // Only a real name can be cancelled, not an earlier "..". For "../a/../.." the list goes
      // [..], [.., a], [..], [.., ..], giving "../..".
      if (kept.size() > leading_dotdots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leading_dotdots;
      }
      // ".." at the root stays at the root.
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Nothing is left of a relative path such as "a/..", which is then the current directory; a
  // rooted one has at least "/".
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Empty sides are handled first, because "" + "/" + "b" would turn a relative path into "/b".
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above keeps one character, so "///" arrives here as "/".
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in the cut so that "/a" gives "/"; without it the empty text would clean to
  // ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // A dot in a directory name does not count: "a.b/c" has no extension.
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> Rel(std::string_view base, std::string_view target) {
  // Named locals, since the element lists below hold views into them.
  const std::string clean_base = Clean(base);
  const std::string clean_target = Clean(target);
  if (clean_base == clean_target) return std::string(".");
  if (IsAbs(clean_base) != IsAbs(clean_target)) {
    return Error("Rel: can't make " + std::string(target) + " relative to " + std::string(base));
  }
  // "." means no elements; counted as one, it would make "b" relative to "." come out as "../b".
  std::vector<std::string_view> from =
      clean_base == "." ? std::vector<std::string_view>() : Elements(clean_base);
  std::vector<std::string_view> to =
      clean_target == "." ? std::vector<std::string_view>() : Elements(clean_target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  // Climbing out of a ".." element of the base would need to know the
  // directory above it, which a lexical operation cannot.
  if (common < from.size() && from[common] == "..") {
    return Error("Rel: can't make " + std::string(target) + " relative to " + std::string(base));
  }
  std::string out;
  // One ".." for each base element not shared: from "a/b" to "a/c" one is shared, so ".." and then
  // "/c" follow.
  for (size_t i = common; i < from.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out += to[i];
  }
  return out;
}

}  // namespace platform::fs
