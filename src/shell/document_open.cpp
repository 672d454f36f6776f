/*
 * Decides whether a path may be handed to the desktop to open, by checks that go from the text of
 * the path to the file system and end at the first failure.
 */
#include "shell/document_open.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace caldora {

namespace {

constexpr std::array<std::string_view, 1> kDocumentExtensions { ".pdf" };

} // namespace

Result<std::string> openable_document(std::string_view path)
{
    // A NUL would cut the path short in system calls, so the name checked here and the file
    // reached could differ.
    if (holds_nul(path))
        return Error { kNulByteMessage };
    std::filesystem::path const p { std::string(path) };
    if (!p.is_absolute())
        return Error { "Not allowed to open a relative path: " + std::string(path) };
    // Only the last extension counts, in lower case: "B.PDF" gives ".pdf", "a.pdf.sh" gives ".sh".
    std::string const ext = to_lower_ascii(p.extension().string());
    bool known = false;
    for (auto e : kDocumentExtensions)
        known = known || ext == e;
    if (!known)
        return Error { "Not allowed to open this kind of file: " + p.filename().string() };
    std::error_code ec;
    // The file itself, not where a link points: a link named .pdf could lead to a program.
    auto const status = std::filesystem::symlink_status(p, ec);
    if (ec || !std::filesystem::is_regular_file(status))
        return Error { "No such document: " + std::string(path) };
    return p.lexically_normal().string();
}

} // namespace caldora
