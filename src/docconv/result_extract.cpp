/*
 * Finds the Markdown of a service answer, either as text inside the JSON or as a link, and turns a
 * result archive into one Markdown text. The JSON searches walk the answer depth first and return
 * their first hit. For an archive, the best-scoring Markdown entry is read, its images are
 * collected into a map from path to data URL, and the link rewriter puts those URLs into the text.
 * Map keys and link targets pass through the same path normalisation, without which they would not
 * meet. Failures come back as a Result whose message names the step.
 */
#include "docconv/result_extract.hpp"

#include "common/http_client.hpp"
#include "common/text.hpp"
#include "docconv/zip_reader.hpp"
#include "common/unicode_words.hpp"

#include <map>

namespace caldora {
namespace {

// Archives larger than this are not downloaded into memory; the entries have their own caps.
constexpr std::size_t kArchiveDownloadCap = 256u << 20;

using UrlTest = bool (*)(std::string const& key_lower, std::string const& url_lower);
using BareTest = bool (*)(std::string const& url_lower);

// Compares case-sensitively, so callers pass text that is already in lower case.
bool contains(std::string const& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Both tests receive lower-case copies, while the URL is returned in its original case. At an
// object, its own string members are tried before anything nested: in {"b": URL, "a": {"z": URL}}
// a fitting b wins although a sorts first. Numbers, booleans and null yield nothing.
std::optional<std::string> find_url(SortedJson const& value, UrlTest member_test, BareTest bare_test)
{
    if (value.is_string()) {
        auto url = extract_first_http_url(value.get_ref<std::string const&>());
        if (url && bare_test(to_lower_ascii(*url)))
            return url;
        return std::nullopt;
    }
    if (value.is_array()) {
        for (auto const& element : value)
            if (auto found = find_url(element, member_test, bare_test))
                return found;
        return std::nullopt;
    }
    if (value.is_object()) {
        for (auto const& [key, member] : value.items()) {
            if (!member.is_string())
                continue;
            auto url = extract_first_http_url(member.get_ref<std::string const&>());
            if (url && member_test(to_lower_ascii(key), to_lower_ascii(*url)))
                return url;
        }
        // String members come round again here with bare_test. For both callers it accepts nothing
        // that member_test refused, so this pass finds new hits only in nested objects and arrays.
        for (auto const& [key, member] : value.items())
            if (auto found = find_url(member, member_test, bare_test))
                return found;
    }
    return std::nullopt;
}

// Backslashes are turned first, so that a leading ".\" becomes "./" and is stripped too:
// ".\images\a.png" ends as "images/a.png". A leading "../" or "/" stays.
std::string normalise_entry_path(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::string_view view = path;
    while (view.starts_with("./"))
        view.remove_prefix(2);
    return std::string(view);
}

// The whole path is scored, folders included. "out/full.md" gets 5 - 1 = 4, "result/x.md" gets 4 -
// 1 = 3, and "readme.md" gets -2.
int markdown_score(std::string const& lowered)
{
    int score = 0;
    if (contains(lowered, "full"))
        score += 5;
    if (contains(lowered, "result"))
        score += 4;
    if (contains(lowered, "readme"))
        score -= 2;
    for (char c : lowered)
        if (c == '/')
            --score;
    return score;
}

} // namespace

// At each object the known keys are tried first, then the members are searched in key order. A
// string counts only as the value of a known key, so bare strings in arrays are passed over.
std::optional<std::string> find_markdown_text(SortedJson const& value)
{
    if (value.is_array()) {
        for (auto const& element : value)
            if (auto found = find_markdown_text(element))
                return found;
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    // The order of this list is the priority: "md" wins over "markdown" in the same object. A
    // blank value does not end the search; the next key is tried.
    for (char const* key : { "md", "markdown", "content_md", "md_content", "markdown_content" }) {
        auto const it = value.find(key);
        if (it != value.end() && it->is_string()) {
            std::string_view const text = trim_unicode(it->get_ref<std::string const&>());
            if (!text.empty())
                return std::string(text);
        }
    }
    // Also enters members with the names just tried, so {"md": {"markdown": "x"}} yields "x".
    for (auto const& [key, member] : value.items())
        if (auto found = find_markdown_text(member))
            return found;
    return std::nullopt;
}

// A key containing both "md" and "url" vouches for a URL of any form. Otherwise the URL itself
// must show it, and the suffix is checked on the whole URL: "x.md?sig=1" does not end in ".md".
std::optional<std::string> find_markdown_url(SortedJson const& value)
{
    return find_url(
        value,
        [](std::string const& key, std::string const& url) {
            return (contains(key, "md") && contains(key, "url")) || url.ends_with(".md") || contains(url, "markdown");
        },
        [](std::string const& url) { return url.ends_with(".md") || contains(url, "markdown"); });
}

// A key containing "zip" is enough, which covers download links without a suffix such as
// "download?id=1".
std::optional<std::string> find_zip_url(SortedJson const& value)
{
    return find_url(
        value, [](std::string const& key, std::string const& url) { return contains(key, "zip") || url.ends_with(".zip"); },
        [](std::string const& url) { return url.ends_with(".zip"); });
}

std::optional<std::string> extract_first_http_url(std::string_view text)
{
    text = trim_unicode(text);
    // Positions found in this copy are used on text below, so lowering must not change the byte
    // length.
    std::string const lowered = to_lower_ascii(text);
    std::size_t const plain = lowered.find("http://");
    std::size_t const secure = lowered.find("https://");
    // npos is the largest value of its type, so the minimum is the earlier match, or the only one,
    // and is npos only when neither scheme occurs.
    std::size_t const start = std::min(plain, secure);
    if (start == std::string::npos)
        return std::nullopt;
    std::size_t end = start;
    while (end < text.size()) {
        std::size_t len = 0;
        char32_t const cp = utf8_decode_at(text, end, len);
        if (is_unicode_space(cp) || cp == '"' || cp == '\'' || cp == '`' || cp == ')' || cp == '<' || cp == '>' || cp == ']')
            break;
        // Advances by whole characters, so a multi-byte space is recognised rather than split.
        end += len;
    }
    std::string const candidate(text.substr(start, end - start));
    std::string const lower = to_lower_ascii(candidate);
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        return std::nullopt;
    return candidate;
}

// The name alone decides, ignoring case. The archive code also uses an empty answer as its sign
// that an entry is not an image.
std::optional<std::string> mime_from_image_name(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::string const lowered = to_lower_ascii(name);
    static std::pair<char const*, char const*> const types[] = {
        { ".png", "image/png" }, { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" }, { ".gif", "image/gif" },
        { ".webp", "image/webp" }, { ".svg", "image/svg+xml" }, { ".bmp", "image/bmp" }, { ".tif", "image/tiff" },
        { ".tiff", "image/tiff" },
    };
    for (auto const& [suffix, mime] : types)
        if (lowered.ends_with(suffix))
            return std::string(mime);
    return std::nullopt;
}

// Replaces just the link target and leaves alt text, title and angle brackets as written.
// Everything before copied is already in out; untouched text is appended in one piece at the next
// replacement or at the end.
std::string replace_markdown_image_links(std::string_view text, ImageMap const& images)
{
    if (text.size() < 4)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    std::size_t const n = text.size();
    while (i + 3 < n) {
        if (!(text[i] == '!' && text[i + 1] == '[')) {
            ++i;
            continue;
        }
        // Without another closing bracket no later image link can be complete either, so the scan
        // stops and the rest is copied as it is.
        std::size_t const close = text.find(']', i + 2);
        if (close == std::string_view::npos)
            break;
        if (close + 1 >= n || text[close + 1] != '(') {
            i += 2;
            continue;
        }
        std::size_t j = close + 2;
        while (j < n && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (j >= n)
            break;
        std::size_t target_start = j;
        std::size_t target_end = j;
        if (text[j] == '<') {
            std::size_t const gt = text.find('>', j + 1);
            if (gt == std::string_view::npos) {
                i += 2;
                continue;
            }
            target_start = j + 1;
            target_end = gt;
        } else {
            // A target without angle brackets ends at white space or ")", so in "(b.jpg 'b')" it
            // is "b.jpg" and the title stays outside.
            while (target_end < n && text[target_end] != ' ' && text[target_end] != '\t' && text[target_end] != '\n'
                && text[target_end] != '\f' && text[target_end] != '\r' && text[target_end] != ')')
                ++target_end;
            if (target_end >= n)
                break;
        }
        std::string_view key = trim_unicode(text.substr(target_start, target_end - target_start));
        if (key.size() > 1 && key.front() == '<' && key.back() == '>')
            key = trim_unicode(key.substr(1, key.size() - 2));
        // The keys of images are expected in this form. Targets with a scheme and existing data
        // URLs are left alone.
        std::string const normalised = normalise_entry_path(std::string(key));
        if (!normalised.empty() && normalised.find("://") == std::string::npos && !normalised.starts_with("data:")) {
            auto const hit = images.find(normalised);
            if (hit != images.end()) {
                out.append(text.substr(copied, target_start - copied));
                out += hit->second;
                // Text from the end of the target on, such as ">", a title and ")", is still to be
                // copied.
                copied = target_end;
            }
        }
        // The index refers to the source text, so inserted data URLs are not scanned again.
        i = target_end;
    }
    out.append(text.substr(copied));
    return out;
}

Result<std::string> extract_markdown_from_zip(std::string_view archive_bytes, bool inline_assets)
{
    auto archive = ZipArchive::open(archive_bytes);
    if (!archive.ok())
        return fail("解析压缩包失败: " + archive.error());

    std::optional<std::size_t> chosen;
    // Lower than any score, so the first Markdown entry is taken even when its score is negative.
    int best = INT32_MIN;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        std::string const lowered = to_lower_ascii(archive->entry(i).name);
        if (!lowered.ends_with(".md") && !lowered.ends_with(".markdown"))
            continue;
        int const score = markdown_score(lowered);
        // Strictly greater, so the earliest entry wins a tie.
        if (score > best) {
            best = score;
            chosen = i;
        }
    }
    if (!chosen)
        return fail("结果压缩包中未找到 Markdown 文件");
    auto opened = archive->open_entry(*chosen);
    if (!opened.ok())
        return fail("打开 Markdown 文件失败: " + opened.error());
    auto raw = archive->read(opened.value());
    if (!raw.ok())
        return fail("读取 Markdown 文件失败: " + raw.error());
    // The trimmed view is copied within the same expression, so it cannot outlive a temporary it
    // points into.
    std::string const markdown(trim_unicode(utf8_sanitize(raw.value())));
    if (markdown.empty())
        return fail("Markdown 内容为空");
    // Returns before any image is read, so a damaged image matters only when assets are inlined.
    if (!inline_assets)
        return markdown;

    // Uniqueness of a file name is known only after all entries are counted, hence a separate
    // pass. "x/dup.png" and "y/dup.png" count as 2, and neither may be found by "dup.png" alone.
    std::map<std::string, int> name_counts;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        std::string const& name = archive->entry(i).name;
        if (!mime_from_image_name(name))
            continue;
        std::size_t const slash = name.rfind('/');
        ++name_counts[slash == std::string::npos ? name : name.substr(slash + 1)];
    }
    ImageMap images;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        std::string const& name = archive->entry(i).name;
        auto const mime = mime_from_image_name(name);
        if (!mime)
            continue;
        auto image = archive->open_entry(i);
        // One unreadable image fails the whole extraction, even if the Markdown does not link to
        // it.
        if (!image.ok())
            return fail("打开图片文件失败: " + image.error());
        auto bytes = archive->read(image.value());
        if (!bytes.ok())
            return fail("读取图片文件失败: " + bytes.error());
        // The link to an empty image keeps its original target.
        if (bytes->empty())
            continue;
        std::string const data_url = "data:" + *mime + ";base64," + base64_encode(bytes.value());
        std::string const path = normalise_entry_path(name);
        // "out/images/p.png" becomes reachable as itself, as "images/p.png" and, if unique, as
        // "p.png". The full path overwrites an existing key, while the shorter forms use emplace
        // and never displace one.
        images[path] = data_url;
        if (std::size_t const at = path.rfind("images/"); at != std::string::npos)
            images.emplace(path.substr(at), data_url);
        std::size_t const slash = path.rfind('/');
        std::string const bare = slash == std::string::npos ? path : path.substr(slash + 1);
        std::size_t const raw_slash = name.rfind('/');
        // Split from the raw name exactly as in the counting pass; a different key would read a
        // count of 0 and drop the short form.
        std::string const counted = raw_slash == std::string::npos ? name : name.substr(raw_slash + 1);
        if (name_counts[counted] == 1)
            images.emplace(bare, data_url);
    }
    return replace_markdown_image_links(markdown, images);
}

Result<std::string> download_zip_extract_markdown(std::string const& url, bool inline_assets)
{
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout_ms = 90'000;
    request.max_body_bytes = kArchiveDownloadCap;
    auto response = http_send(request);
    if (!response.ok()) {
        // A body over the cap is reported as a read failure, other transport errors as a download
        // failure.
        if (response.error().kind == HttpErrorKind::BodyTooLarge)
            return fail("读取结果压缩包失败: " + response.error().description);
        return fail("下载结果压缩包失败: " + response.error().description);
    }
    // The body is passed as a view, but the result owns its text, so it stays valid after response
    // is gone.
    return extract_markdown_from_zip(response->body, inline_assets);
}

} // namespace caldora
