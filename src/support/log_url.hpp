#pragma once
// Addresses as the log may carry them: a query or fragment can hold a sign-in code, a token or a
// presigned signature, so neither is ever written.

#include <string>
#include <string_view>

namespace vq::support {

// `url` up to (not including) its first "?" or "#".
std::string url_for_log(std::string_view url);

}  // namespace vq::support
