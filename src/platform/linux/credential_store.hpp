#pragma once
// The page's credentials in the Secret Service (libsecret), one item per key. Never stored
// anywhere else: without a Secret Service every call fails with a clear message.

#include "common/result.hpp"

#include <map>
#include <optional>
#include <string>

namespace caldora {

Result<std::optional<std::string>> credential_get(std::string const& key);
Result<std::map<std::string, std::string>> credential_get_all();
Result<void> credential_set(std::string const& key, std::string const& value);
Result<void> credential_delete(std::string const& key);

} // namespace caldora
