/*
 * Turns a file on disk into a JSON record holding its text or, for the image types it knows, a
 * base64 data URL. The path, file information and size are checked before the content is read.
 * Every exit serialises the same Answer, so whatever was learned before a failure, such as size
 * and modification time, stays in the record. The file's kind is decided by its extension alone,
 * not by its bytes.
 */
#include "docconv/attachment_text.hpp"

#include "common/text.hpp"
#include "docconv/document_text.hpp"
#include "docconv/local_file.hpp"
#include "common/unicode_words.hpp"

namespace caldora {
namespace {

// 5 * 1024 * 1024 bytes. Both limits are compared with ">", so a file of exactly this size passes.
constexpr std::uint64_t kFileLimit = 5'242'880;
constexpr std::uint64_t kImageLimit = 4'194'304;

// Expects the extension in lower case and without its dot; nullopt sends the file down the
// document path.
std::optional<std::string_view> image_mime(std::string_view extension)
{
    if (extension == "png")
        return "image/png";
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "gif")
        return "image/gif";
    if (extension == "webp")
        return "image/webp";
    return std::nullopt;
}

struct Answer {
    std::string text;
    bool truncated = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_ms;
    std::optional<std::string> mime_type;
    std::optional<std::string> data_url;
    std::optional<std::string> media_kind;
    std::optional<std::string> error;

    // Writes every key in every case, with null for an unset optional, so readers need not test
    // whether a key is there.
    json to_json() const
    {
        json out = json::object();
        out["text"] = text;
        out["truncated"] = truncated;
        out["size"] = size;
        out["modified_ms"] = modified_ms ? json(*modified_ms) : json(nullptr);
        out["mime_type"] = mime_type ? json(*mime_type) : json(nullptr);
        out["data_url"] = data_url ? json(*data_url) : json(nullptr);
        out["media_kind"] = media_kind ? json(*media_kind) : json(nullptr);
        out["error"] = error ? json(*error) : json(nullptr);
        return out;
    }
};

} // namespace

json attachment_extract_text(std::string_view file_path, std::optional<std::uint64_t> max_chars)
{
    Answer answer;
    std::string const path(trim_unicode(file_path));
    if (path.empty()) {
        answer.error = "文件路径为空";
        return answer.to_json();
    }
    auto info = local_file_info(path);
    if (!info.ok()) {
        answer.error = "读取文件信息失败: " + info.error();
        return answer.to_json();
    }
    answer.size = info->size;
    answer.modified_ms = info->modified_ms;
    // Comes before the extension is looked at, so an image above this limit gets the general error
    // and no MIME type.
    if (answer.size > kFileLimit) {
        answer.error = "文件过大（>5MB），建议先提取关键内容后再上传";
        return answer.to_json();
    }

    std::string_view const name = path_file_name(path);
    // Stays empty when there is no extension or it is not valid UTF-8; the file is then read as
    // plain text.
    std::string extension;
    if (auto const ext = file_name_extension(name); ext && utf8_valid(*ext))
        extension = to_lower_ascii(trim_unicode(*ext));

    if (auto const mime = image_mime(extension)) {
        // Set before the image limit is checked, so a refused image still reports its type.
        answer.mime_type = std::string(*mime);
        answer.media_kind = "image";
        if (answer.size > kImageLimit) {
            answer.error = "图片过大（>4MB），请压缩后再上传";
            return answer.to_json();
        }
        auto bytes = read_local_file(path, answer.size);
        if (!bytes.ok()) {
            answer.error = "读取图片失败: " + bytes.error();
            return answer.to_json();
        }
        answer.data_url = "data:" + std::string(*mime) + ";base64," + base64_encode(bytes.value());
        std::string const shown = (!name.empty() && utf8_valid(name)) ? std::string(name) : std::string("image");
        // Rounds up to whole KB: 1025 bytes give 2048 / 1024 = 2, while an empty file gives 1023 /
        // 1024 = 0.
        answer.text = "[图片附件：" + shown + "，" + std::to_string((answer.size + 1023) / 1024) + "KB]";
        return answer.to_json();
    }

    auto bytes = read_local_file(path, answer.size);
    if (!bytes.ok()) {
        answer.error = "读取文件失败: " + bytes.error();
        return answer.to_json();
    }
    // The empty string only gives the variable a value to start from; each branch below replaces
    // it.
    Result<std::string> text = std::string();
    if (extension == "docx")
        text = extract_docx_text_from_mem(bytes.value());
    else if (extension == "pdf")
        text = extract_pdf_text_from_mem(bytes.value());
    else
        text = utf8_sanitize(bytes.value());
    if (!text.ok()) {
        answer.error = text.error();
        return answer.to_json();
    }
    // Absent and 0 both mean no cut. The count is capped at SIZE_MAX before it is narrowed to
    // size_t.
    if (max_chars && *max_chars > 0) {
        std::string_view const kept = utf8_prefix_chars(text.value(), static_cast<std::size_t>(std::min<std::uint64_t>(*max_chars, SIZE_MAX)));
        // The kept part is a prefix, so comparing byte lengths shows whether anything was dropped:
        // ten characters with a limit of ten leave this false.
        answer.truncated = kept.size() < text->size();
        answer.text = std::string(kept);
    } else {
        answer.text = std::move(text.value());
    }
    // Reached only on success; a document that fails leaves the kind null.
    answer.media_kind = "text";
    return answer.to_json();
}

} // namespace caldora
