/*
 * Carries an update from the check to the replaced executable in steps that the caller runs one
 * after another. The check turns the configured endpoint into a request and the JSON answer into
 * an UpdateInfo, whose url feeds the download and whose signature feeds the verification. The
 * downloaded bytes stay in memory until they are installed. install_update looks only at the file
 * type, so verify_minisign must have succeeded on the same bytes before it is called. Failures
 * come back as Error texts, and no state is kept between the steps.
 */
#include "shell/updater.hpp"

#include "common/endpoints.hpp"
#include "common/text.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace caldora {

namespace fs = std::filesystem;

namespace {

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The text searched for must not be empty, because an empty one matches at
// every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Splits "scheme://host[:port]" from the rest of a URL.
std::pair<std::string, std::string> split_origin(std::string const& url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return { url, "" };
    auto const path = url.find('/', scheme_end + 3);
    if (path == std::string::npos)
        return { url, "" };
    return { url.substr(0, path), url.substr(path) };
}

// A missing key and a value of another type both give an empty string, so callers test for
// emptiness alone.
std::string text_of(json const& object, char const* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    for (auto& line : split(text, '\n')) {
        // Texts with CRLF line ends yield the same lines as those with LF, which matters for the
        // trusted comment because its exact bytes are signed.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Minisign texts are configured and served Base64-encoded; raw texts are accepted too.
std::string minisign_text(std::string_view value)
{
    // A line break left after trimming marks a raw text, since the encoded form is expected on one
    // line. Undecodable input becomes an empty text, which verify_minisign rejects by its line
    // count.
    std::string const trimmed = trim(value);
    if (trimmed.find('\n') != std::string::npos)
        return trimmed;
    return base64_decode(trimmed).value_or("");
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message)
{
    // A key of the wrong length gives no EVP_PKEY and so counts as a failed verification.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<unsigned char const*>(key.data()), key.size());
    if (!pkey)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message goes in with a single
    // call. OpenSSL can report errors with negative values, hence the comparison with 1 instead of
    // a test for non-zero.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// Returns the raw 64 digest bytes, not a hexadecimal text.
std::string blake2b512(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), len);
}

} // namespace

UpdaterConfig effective_updater_config(UpdaterConfig config)
{
    // A setting that is absent leaves the value empty; for the endpoint, check_for_update then
    // reports that no update service is configured.
    auto fill = [](std::string& value, std::string_view key) {
        if (value.empty())
            value = installation_setting(key).value_or("");
    };
    fill(config.endpoint, "updater.endpoint");
    fill(config.access_key, "updater.access_key");
    fill(config.pubkey, "updater.pubkey");
    return config;
}

std::string update_target() { return "linux"; }

std::string update_arch()
{
    // The machine name becomes part of the platform key, as in "linux-x86_64". If uname fails, the
    // check still runs, with "unknown" in its place.
    struct utsname u;
    if (uname(&u) != 0)
        return "unknown";
    return u.machine;
}

std::string update_check_url(UpdaterConfig const& config, std::string_view version, std::string_view target,
    std::string_view arch)
{
    // Only the origin can be overridden; the path and any query of the configured endpoint are
    // kept.
    auto [origin, rest] = split_origin(config.endpoint);
    std::string url = endpoint("updater", origin) + rest;
    std::string query;
    for (auto const& pair : config.query) {
        std::string item = pair;
        // Only the inserted values are encoded. The rest of a configured pair goes out as written,
        // so it must already be fit for a URL.
        replace_all(item, "{{current_version}}", url_encode(version));
        replace_all(item, "{{target}}", url_encode(target));
        replace_all(item, "{{arch}}", url_encode(arch));
        query += (query.empty() ? "" : "&") + item;
    }
    if (!query.empty())
        url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    return url;
}

Result<std::optional<UpdateInfo>> check_for_update(UpdaterConfig const& config, std::string const& version,
    HttpHeaders headers, long timeout_ms)
{
    if (config.endpoint.empty())
        return Error { "检查更新失败: 此版本未配置更新服务" };
    HttpRequest request;
    // The access key is a credential: it goes to the update service's own origin only.
    for (auto& header : headers)
        (iequals(header.first, "X-AccessKey") ? request.credential_headers : request.headers).push_back(std::move(header));
    // An access key passed in by the caller wins over the configured one, so two are not sent by
    // this step.
    if (request.credential_headers.empty() && !config.access_key.empty())
        request.credential_headers.emplace_back("X-AccessKey", config.access_key);
    request.url = update_check_url(config, version, update_target(), update_arch());
    request.headers.emplace_back("Accept", "application/json");
    request.timeout_ms = timeout_ms > 0 ? timeout_ms : 30000;
    request.max_body_bytes = 4 * 1024 * 1024;
    auto response = http_send(request);
    if (!response.ok())
        return Error { "检查更新失败: " + response.error().description };
    // This has to come before the parsing below, because a 204 answer has no body and would be
    // reported as invalid JSON.
    if (response->status == 204)
        return std::optional<UpdateInfo>();
    if (!response->success())
        return Error { "检查更新失败: 更新服务返回状态 " + std::to_string(response->status) };
    auto doc = parse_json(response->body);
    if (!doc.ok() || !doc->is_object())
        return Error { "检查更新失败: 更新服务的回答不是 JSON 对象" };
    UpdateInfo info;
    info.raw = *doc;
    info.current_version = version;
    info.version = text_of(*doc, "version");
    // A tag such as "v5.1.0" is reduced to "5.1.0" before it is parsed and compared.
    if (info.version.starts_with('v'))
        info.version.erase(0, 1);
    info.notes = text_of(*doc, "notes");
    info.date = text_of(*doc, "pub_date");
    info.url = text_of(*doc, "url");
    info.signature = text_of(*doc, "signature");
    // Once a platform table is present, its entry replaces the top-level url and signature, even
    // with empty values. A half-filled entry therefore ends in the error below and does not fall
    // back to the top level.
    if (doc->contains("platforms") && (*doc)["platforms"].is_object()) {
        std::string const key = update_target() + "-" + update_arch();
        auto const& platforms = (*doc)["platforms"];
        if (!platforms.contains(key))
            return std::optional<UpdateInfo>(); // nothing for this system
        info.url = text_of(platforms[key], "url");
        info.signature = text_of(platforms[key], "signature");
    }
    if (!parse_semver(info.version))
        return Error { "检查更新失败: 更新服务给出的版本号无效: " + info.version };
    // Equal and older versions mean no update. This is decided before the address and signature
    // are required, so an answer that merely repeats the current version may omit both.
    if (compare_semver(info.version, version) <= 0)
        return std::optional<UpdateInfo>();
    if (info.url.empty() || info.signature.empty())
        return Error { "检查更新失败: 更新缺少下载地址或签名" };
    return std::optional<UpdateInfo>(std::move(info));
}

Result<std::string> download_update(UpdateInfo const& update, HttpHeaders const& headers,
    std::function<void(std::uint64_t)> const& started, std::function<void(std::size_t)> const& progress)
{
    HttpRequest request;
    request.url = update.url;
    request.headers = headers;
    request.timeout_ms = 0;
    request.max_body_bytes = 1024ull * 1024 * 1024;
    std::string body;
    auto response = http_stream(request,
        [&](HttpResponse const& head) {
            // Refusing the body here keeps an error page out of the update bytes, and started is
            // not called.
            if (!head.success())
                return false;
            std::uint64_t length = 0;
            try {
                // stoull throws when the header is empty, not a number or too large; length then
                // stays 0, which tells the callback that the total is unknown.
                length = std::stoull(head.header("Content-Length"));
            } catch (...) {
            }
            started(length);
            return true;
        },
        [&](std::string_view chunk) {
            body.append(chunk);
            progress(chunk.size());
            return true;
        });
    if (!response.ok())
        return Error { "下载更新失败: " + response.error().description };
    if (!response->success())
        return Error { "下载更新失败: 更新服务返回状态 " + std::to_string(response->status) };
    return body;
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64)
{
    auto const key_lines = lines_of(minisign_text(pubkey_b64));
    if (key_lines.size() < 2)
        return Error { "更新签名公钥无效" };
    auto const key = base64_decode(trim(key_lines[1])).value_or("");
    if (key.size() != 42 || key.substr(0, 2) != "Ed")
        return Error { "更新签名公钥无效" };
    auto const sig_lines = lines_of(minisign_text(signature_b64));
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
        return Error { "更新签名无效: 格式错误" };
    auto const sig = base64_decode(trim(sig_lines[1])).value_or("");
    auto const global = base64_decode(trim(sig_lines[3])).value_or("");
    // The signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature. The global signature is the bare 64 bytes.
    if (sig.size() != 74 || global.size() != 64 || (sig.substr(0, 2) != "Ed" && sig.substr(0, 2) != "ED"))
        return Error { "更新签名无效: 格式错误" };
    // The ids only tell which key was meant, which allows a clearer message; the proof is in the
    // two verifications below.
    if (sig.substr(2, 8) != key.substr(2, 8))
        return Error { "更新签名无效: 签名密钥与配置的公钥不符" };
    // An "ED" signature covers the BLAKE2b-512 digest of the data, an "Ed" signature the data
    // itself.
    std::string const message = sig.substr(0, 2) == "ED" ? blake2b512(data) : std::string(data);
    std::string_view const pk = std::string_view(key).substr(10, 32);
    if (!ed25519_verify(pk, std::string_view(sig).substr(10, 64), message))
        return Error { "更新签名无效: 文件与签名不符" };
    std::string const trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, so both must be joined in exactly this order.
    if (!ed25519_verify(pk, global, sig.substr(10, 64) + trusted))
        return Error { "更新签名无效: 可信注释被改动" };
    return {};
}

std::string install_target()
{
    // Inside an AppImage the link below leads to the program in the mounted image and not to the
    // image file, so the variable is asked first.
    if (char const* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
        return appimage;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

Result<void> install_update(std::string const& bytes, std::string const& target)
{
    if (target.empty())
        return Error { "安装更新失败: 找不到正在运行的程序文件" };
    // The literal is split because the E would otherwise be read as another digit of the
    // hexadecimal escape.
    if (!bytes.starts_with("\x7f" "ELF"))
        return Error { "安装更新失败: 更新包不是可执行程序，请手动安装" };
    fs::path const path(target);
    // The temporary file lies beside the target, as ".caldora.update" for "caldora", because a
    // rename replaces a file in one step only within the same file system.
    std::string const temp = (path.parent_path() / ("." + path.filename().string() + ".update")).string();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return Error { "安装更新失败: 无法写入 " + path.parent_path().string() + "（没有写权限，请用系统的软件包管理器更新）" };
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes may fail only when they reach the disk, so the stream is flushed before
        // its state is tested.
        out.flush();
        if (!out) {
            std::error_code ignore;
            fs::remove(temp, ignore);
            return Error { "安装更新失败: 写入更新失败" };
        }
    }
    ::chmod(temp.c_str(), 0755);
    std::error_code ec;
    // The rename swaps the directory entry, so the running process keeps its old file, and a
    // failure leaves the old program in place.
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        return Error { "安装更新失败: " + ec.message() };
    }
    return {};
}

} // namespace caldora
