#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// A-Z to a-z; every other byte as it stands.
std::string asciiLower(std::string_view text);

// Lower case by the Unicode tables, the same on every platform for the names the store keeps.
// Text that is not valid UTF-8 is lowered in ASCII only. Provided by the platform layer.
std::string unicodeLower(std::string_view text);

// An absolute URL's scheme and host, both in ASCII lower case. Lenient as web views are: percent
// signs and spaces are left as they come, surrounding white space is ignored. The host is
// percent-decoded; one in another script stays as written (web views hand over its ASCII form).
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;  // nullopt without an authority; may be empty ("file:///")
  std::optional<int> port;          // as written; nullopt when the address names none
};
std::optional<UrlParts> splitUrl(std::string_view url);

}  // namespace tavrin
