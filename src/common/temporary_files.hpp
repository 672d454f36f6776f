#pragma once
// Names of the temporary files that saves write beside their target before renaming it into
// place, and the test that tells one left by an interrupted save from one being written now.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// "<pid>-<n>": unique among the threads of this process and among live processes.
std::string temporary_suffix();

// Whether name is [base] + marker + "<pid>[-…]" with a pid that no longer runs. A live process's
// file (this one's included) may be in the middle of a save.
bool is_stale_temporary(std::string_view name, std::string_view marker);

// Removes the stale temporaries (files or links, never folders) directly inside folder whose
// names carry marker; the names removed are returned for the log.
std::vector<std::string> remove_stale_temporaries(std::filesystem::path const& folder, std::string_view marker);

} // namespace caldora
