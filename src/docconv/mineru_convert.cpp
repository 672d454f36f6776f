/*
 * Converts one local file to Markdown through a remote service, with Conversion::run driving the
 * whole exchange on the calling thread. It settles the token, reads the file, requests a batch id
 * and an upload URL, PUTs the bytes there, then polls until an answer yields Markdown or a
 * failure. A parsed answer without an error code goes to search before its status strings are
 * examined. The authorization value must be set before service_request is used, since that helper
 * copies it into the request. Progress events run alongside and do not change the result.
 */
#include "docconv/mineru_convert.hpp"

#include "common/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "docconv/local_file.hpp"
#include "docconv/result_extract.hpp"
#include "common/json.hpp"
#include "common/unicode_words.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace caldora {
namespace {

constexpr long kMainTimeoutMs = 90'000;
constexpr long kUploadTimeoutMs = 180'000;
constexpr int kUploadAttempts = 5;
// With 2 seconds between polls the pauses alone come to 600 * 2 = 1200 seconds, or 20 minutes
// before scaling; request time is added to that.
constexpr int kMaxPolls = 600;
// Counts unsuccessful statuses in a row, since a successful response resets the counter.
constexpr int kMaxFailedPolls = 10;

// A dropped or stalled upload is worth another attempt, whatever words the client used for it.
bool upload_retryable(HttpError const& error)
{
    // The error kind decides first; the description is searched only for errors that were filed
    // under another kind.
    if (error.kind == HttpErrorKind::Closed || error.kind == HttpErrorKind::Reset || error.kind == HttpErrorKind::Timeout)
        return true;
    std::string const& cause = error.description;
    return cause.find("Broken pipe") != std::string::npos || cause.find("connection error") != std::string::npos
        || cause.find("connection closed") != std::string::npos || cause.find("timed out") != std::string::npos
        || cause.find("timeout") != std::string::npos;
}

// Blocks the calling thread despite its name. The duration passes through scaled, so the waits in
// this code are nominal values.
void async_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(scaled(duration)); }

// Looks up the lowercased extension, so "Report.PDF" gives application/pdf. A name without a dot
// is compared whole, and an unknown type gives nullopt, which makes the upload omit the header.
std::optional<std::string> upload_content_type(std::string_view name)
{
    std::size_t const dot = name.rfind('.');
    std::string const extension = to_lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
    static std::pair<char const*, char const*> const types[] = {
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "pdf", "application/pdf" }, { "doc", "application/msword" }, { "ppt", "application/vnd.ms-powerpoint" },
        { "png", "image/png" }, { "jpg", "image/jpeg" }, { "jpeg", "image/jpeg" },
    };
    for (auto const& [ext, type] : types)
        if (extension == ext)
            return std::string(type);
    return std::nullopt;
}

// Service answers parsed with members in key order; nesting is bounded before parsing.
std::optional<nlohmann::json> parse_answer(std::string const& body, std::string* error = nullptr)
{
    // The depth check comes before the parser builds a tree, because collect_status_strings later
    // recurses through that tree and needs its depth limited.
    if (!json_depth_within(body)) {
        if (error)
            *error = "nesting too deep";
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(body);
    } catch (nlohmann::json::exception const& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

std::string service_message(nlohmann::json const& answer)
{
    auto const it = answer.find("msg");
    return (it != answer.end() && it->is_string()) ? it->get<std::string>() : std::string("unknown");
}

// State of a single conversion. It keeps references to the arguments and the event sink, so both
// must outlive it.
class Conversion {
public:
    Conversion(MineruConvertArgs const& args, EventSink& events)
        : m_args(args), m_events(events), m_start(std::chrono::steady_clock::now())
    {
        // Without a request id the name stays empty and progress does nothing. An id of " 7 "
        // gives "mineru_progress_7".
        if (args.request_id)
            m_event_name = "mineru_progress_" + std::string(trim_unicode(*args.request_id));
    }

    Result<std::string> run();

private:
    void progress(std::string const& message);
    HttpRequest service_request(std::string method, std::string url) const;
    // nullopt: nothing found here; an error ends the command.
    std::optional<Result<std::string>> search(nlohmann::json const& value, bool top_level);

    MineruConvertArgs const& m_args;
    EventSink& m_events;
    std::chrono::steady_clock::time_point m_start;
    std::optional<std::string> m_event_name;
    std::string m_authorization;
};

void Conversion::progress(std::string const& message)
{
    if (!m_event_name)
        return;
    // Elapsed time counts from construction of the object and uses the steady clock, so changes to
    // the system time do not disturb it.
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    nlohmann::json payload;
    payload["elapsed_ms"] = static_cast<std::uint64_t>(elapsed.count());
    payload["message"] = message;
    try {
        m_events.emit(*m_event_name, json(payload));
    } catch (...) {
        // A window that cannot take the event does not stop the conversion.
    }
}

// Used for the link request and the polls, which both go to the service origin. The upload and the
// Markdown download build their own requests and therefore do not carry the user's token.
HttpRequest Conversion::service_request(std::string method, std::string url) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.credential_headers = { { "Authorization", m_authorization } };
    request.timeout_ms = kMainTimeoutMs;
    return request;
}

// Tries the sources from cheapest to most expensive: text already in the answer, then a Markdown
// link, then a ZIP archive. With top_level set it also descends into the extract_result elements;
// the nested calls pass false, so the descent is one level deep.
std::optional<Result<std::string>> Conversion::search(nlohmann::json const& value, bool top_level)
{
    if (auto text = find_markdown_text(value))
        return Result<std::string>(std::move(*text));
    if (auto url = find_markdown_url(value)) {
        progress("正在下载 Markdown…");
        HttpRequest request;
        request.url = *url;
        request.timeout_ms = kMainTimeoutMs;
        auto response = http_send(request);
        // A transport error ends the command at either level, whereas an unsuccessful status or a
        // blank document falls through to the ZIP link.
        if (!response.ok())
            return Result<std::string>(fail("下载 Markdown 失败: " + response.error().description));
        // An expired link answers with an error page: that is not the document.
        if (response->success()) {
            std::string const text(trim_unicode(response->text()));
            if (!text.empty())
                return Result<std::string>(text);
        }
    }
    if (auto url = find_zip_url(value)) {
        progress("正在下载解析结果…");
        auto markdown = download_zip_extract_markdown(*url, m_args.inline_assets.value_or(true));
        // A failed archive at the top level is not final, because a finished element below may
        // still hold a usable result. Inside an element the failure is returned as it is.
        if (markdown.ok() || !top_level)
            return markdown;
    }
    if (top_level) {
        nlohmann::json::json_pointer const pointer("/data/extract_result");
        if (value.contains(pointer) && value.at(pointer).is_array()) {
            for (auto const& element : value.at(pointer)) {
                // Only elements whose state is "done" in any letter case are searched, and the
                // first one that gives a result or an error ends the loop. The find is made on
                // objects alone; other elements are skipped.
                auto const state = element.is_object() ? element.find("state") : element.end();
                if (!element.is_object() || state == element.end() || !state->is_string()
                    || !iequals(state->get_ref<std::string const&>(), "done"))
                    continue;
                if (auto found = search(element, false))
                    return found;
            }
        }
    }
    return std::nullopt;
}

Result<std::string> Conversion::run()
{
    std::optional<std::string> token;
    // A token of nothing but whitespace counts as absent and falls back to the environment.
    if (m_args.token && !trim_unicode(*m_args.token).empty())
        token = *m_args.token;
    else
        token = mineru_builtin_token();
    if (!token)
        return fail("请填写 MinerU API Token，或在环境变量 MINERU_API_TOKEN 中配置默认 Token");
    m_authorization = TRY(normalize_bearer_token(*token));

    std::string const path(trim_unicode(m_args.file_path));
    auto const info = local_file_info(path);
    if (!info.ok())
        return fail("文件不存在");
    std::string_view const base_name = path_file_name(path);
    // The name goes into a JSON body, and nlohmann's dump throws on invalid UTF-8 by default, so
    // an unusable name is replaced by a fixed one.
    std::string const name = (!base_name.empty() && utf8_valid(base_name)) ? std::string(base_name) : std::string("document");
    auto first_bytes = read_local_file(path, info->size);
    if (!first_bytes.ok())
        return fail("读取文件失败: " + first_bytes.error());
    if (first_bytes->empty())
        return fail("文件为空");

    nlohmann::json file_entry;
    file_entry["name"] = name;
    // The id is the first 16 hex digits, or 64 bits, of a hash over contents and name. The same
    // file under the same name gets the same id again, and a renamed copy gets another.
    file_entry["data_id"] = sha256_hex(first_bytes.value() + name).substr(0, 16);
    // Optional settings are left out of the body when unset rather than sent as null or false.
    if (m_args.is_ocr)
        file_entry["is_ocr"] = *m_args.is_ocr;
    nlohmann::json body;
    body["files"] = nlohmann::json::array({ file_entry });
    body["model_version"] = m_args.model_version.value_or("pipeline");
    if (m_args.enable_formula)
        body["enable_formula"] = *m_args.enable_formula;
    if (m_args.enable_table)
        body["enable_table"] = *m_args.enable_table;
    if (m_args.language) {
        std::string const language(trim_unicode(*m_args.language));
        if (!language.empty())
            body["language"] = language;
    }

    std::string const origin = endpoint("docconv.mineru", "https://mineru.net");
    progress("正在申请上传链接…");
    HttpRequest link_request = service_request("POST", origin + "/api/v4/file-urls/batch");
    link_request.headers.emplace_back("Content-Type", "application/json");
    link_request.body = body.dump();
    auto link = http_send(link_request);
    if (!link.ok())
        return fail("申请上传链接失败: " + link.error().description);
    std::string const link_body = link->text();
    if (!link->success())
        return fail("申请上传链接失败: HTTP " + status_text(link->status) + ", 响应: " + link_body);
    std::string parse_error;
    auto const link_answer = parse_answer(link_body, &parse_error);
    if (!link_answer)
        return fail("解析上传链接响应失败: " + parse_error);
    // Here the code member is required and must be the integer 0; a missing code or the string "0"
    // is a failure. The object test runs before the iterator is used.
    auto const code = link_answer->is_object() ? link_answer->find("code") : link_answer->end();
    if (!link_answer->is_object() || code == link_answer->end() || !code->is_number_integer() || code->get<std::int64_t>() != 0)
        return fail("申请上传链接失败: " + (link_answer->is_object() ? service_message(*link_answer) : std::string("unknown")));
    nlohmann::json::json_pointer const batch_pointer("/data/batch_id");
    nlohmann::json::json_pointer const url_pointer("/data/file_urls/0");
    if (!link_answer->contains(batch_pointer) || !link_answer->at(batch_pointer).is_string())
        return fail("申请上传链接响应缺少 batch_id: " + link_body);
    if (!link_answer->contains(url_pointer) || !link_answer->at(url_pointer).is_string())
        return fail("申请上传链接响应缺少 file_urls: " + link_body);
    std::string const batch_id = link_answer->at(batch_pointer).get<std::string>();
    // The view points into link_answer, which stays alive and unchanged until the upload loop
    // copies the address into each request.
    std::string_view upload_url = link_answer->at(url_pointer).get_ref<std::string const&>();
    upload_url = trim_unicode(upload_url);
    // Whitespace is trimmed both outside and inside the backticks: "` u `" loses its backticks to
    // become " u ", and the last trim leaves "u".
    while (!upload_url.empty() && upload_url.front() == '`')
        upload_url.remove_prefix(1);
    while (!upload_url.empty() && upload_url.back() == '`')
        upload_url.remove_suffix(1);
    upload_url = trim_unicode(upload_url);

    progress("正在上传文件…");
    log_info("caldora_lib", "[mineru] uploading file (batch_id=" + batch_id + ")");
    std::optional<std::string> last_error;
    // Attempts differ in their Content-Type, which can take part in the signature of a presigned
    // URL. The first, fourth and fifth send application/octet-stream, the second sends no type
    // from here and the third sends the type derived from the file name.
    for (int i = 0; i < kUploadAttempts; ++i) {
        progress("正在上传文件…（" + std::to_string(i + 1) + "/5）");
        std::optional<std::string> content_type;
        if (i == 2)
            content_type = upload_content_type(name);
        else if (i != 1)
            content_type = "application/octet-stream";
        std::string bytes;
        // The bytes already read are moved into the first request, which leaves first_bytes
        // unusable. Later attempts read the file again, so a file that has vanished by then ends
        // the command.
        if (i == 0) {
            bytes = std::move(first_bytes.value());
        } else {
            auto again = read_local_file(path);
            if (!again.ok())
                return fail("读取文件失败: " + again.error());
            bytes = std::move(again.value());
        }
        HttpRequest upload;
        upload.method = "PUT";
        upload.url = std::string(upload_url);
        upload.headers = { { "Connection", "close" } };
        if (content_type)
            upload.headers.emplace_back("Content-Type", *content_type);
        upload.body = std::move(bytes);
        upload.timeout_ms = kUploadTimeoutMs;
        auto sent = http_send(upload);
        // The pause grows by half a second per attempt: 300, 800, 1300 and 1800 ms after the first
        // four.
        auto const wait = std::chrono::milliseconds(i * 500 + 300);
        if (!sent.ok()) {
            last_error = "上传文件失败: " + sent.error().description;
            if (upload_retryable(sent.error()) && i < kUploadAttempts - 1) {
                async_sleep(wait);
                continue;
            }
            return fail(*last_error);
        }
        if (sent->success()) {
            // Clearing the error left by an earlier attempt matters, because the check after the
            // loop treats a remaining error as a failed upload.
            last_error.reset();
            break;
        }
        std::string const answer = sent->text();
        last_error = "上传文件失败: HTTP " + status_text(sent->status) + ", 响应: " + answer;
        // Among HTTP errors only a signature mismatch is retried, since the next attempt may send
        // another Content-Type. Other statuses leave the loop with last_error set.
        if (sent->status == 403 && answer.find("SignatureDoesNotMatch") != std::string::npos) {
            async_sleep(wait);
            continue;
        }
        break;
    }
    if (last_error)
        return fail(*last_error);

    progress("文件上传完成，等待 MinerU 解析…");
    std::string const poll_url = origin + "/api/v4/extract-results/batch/" + url_encode(batch_id);
    int failed_polls = 0;
    std::string last_body;
    std::string last_status_message;
    for (int poll = 0; poll < kMaxPolls; ++poll) {
        auto response = http_send(service_request("GET", poll_url));
        // A transport error while polling ends the command at once; only unsuccessful statuses are
        // tolerated, and the tenth in a row gives up.
        if (!response.ok())
            return fail("查询任务进度失败: " + response.error().description);
        last_body = response->text();
        if (!response->success()) {
            failed_polls = std::min(failed_polls + 1, kMaxFailedPolls);
            if (failed_polls >= kMaxFailedPolls)
                return fail("查询任务进度失败次数过多（HTTP " + status_text(response->status) + "）。最后响应: " + last_body);
            async_sleep(std::chrono::seconds(2));
            continue;
        }
        failed_polls = 0;
        auto const answer = parse_answer(last_body);
        // An answer that cannot be parsed is treated as not ready yet. It uses up one poll but
        // does not count as a failed one.
        if (!answer) {
            async_sleep(std::chrono::seconds(2));
            continue;
        }
        if (answer->is_object()) {
            // Unlike in the link answer, a missing or non-integer code is accepted here, and only
            // a nonzero integer ends the command.
            auto const code = answer->find("code");
            if (code != answer->end() && code->is_number_integer() && code->get<std::int64_t>() != 0)
                return fail("MinerU 解析失败: " + service_message(*answer));
        }
        // Runs before the state check below, so a result that is already available wins over a
        // failed state elsewhere in the answer. The value found may itself be an error, which is
        // passed on.
        if (auto found = search(*answer, true))
            return std::move(*found);

        std::vector<std::string> states;
        collect_status_strings(*answer, states);
        std::vector<std::string> kept;
        for (auto const& state : states) {
            std::string const trimmed(trim_unicode(state));
            if (!trimmed.empty())
                kept.push_back(trimmed);
        }
        // unique removes only adjacent duplicates, hence the sort. It also makes the message
        // independent of the order in the answer, so ["running", "done", "running"] is shown as
        // "done / running".
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        if (!kept.empty()) {
            std::string joined;
            for (auto const& state : kept)
                joined += (joined.empty() ? "" : " / ") + state;
            std::string const message = "MinerU 处理中…（" + joined + "）";
            // An event is sent only when the text changes, not on each two-second poll.
            if (message != last_status_message) {
                last_status_message = message;
                progress(message);
            }
        }
        // A substring match in any collected state is enough, so "failed" and "parse_error" both
        // end the polling with the whole last answer in the message.
        for (auto const& state : kept) {
            std::string const lowered = to_lower_ascii(state);
            if (lowered.find("fail") != std::string::npos || lowered.find("error") != std::string::npos)
                return fail("MinerU 解析失败: " + last_body);
        }
        async_sleep(std::chrono::seconds(2));
    }
    return fail("MinerU 解析超时（未获取到 Markdown）。最后响应: " + last_body);
}

} // namespace

// Takes the first variable in the listed order that is set, valid UTF-8 and not blank; an unusable
// first one does not hide the second.
std::optional<std::string> mineru_builtin_token()
{
    for (char const* name : { "MINERU_API_TOKEN", "MINERU_BUILTIN_TOKEN" }) {
        char const* value = std::getenv(name);
        if (!value || !utf8_valid(value))
            continue;
        std::string_view const trimmed = trim_unicode(value);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

// Trims the token and adds the scheme only where it is lacking: " abc " becomes "Bearer abc". A
// blank token is an error.
Result<std::string> normalize_bearer_token(std::string_view token)
{
    std::string_view const trimmed = trim_unicode(token);
    if (trimmed.empty())
        return fail("token 不能为空");
    if (starts_with_ci(trimmed, "Bearer "))
        return std::string(trimmed);
    return "Bearer " + std::string(trimmed);
}

// Walks the whole tree depth first and appends an object's own status and state before those of
// its members. Strings reached by the recursion are ignored, so each matching member is added
// once, but equal values from different objects stay in the list for the caller to merge.
void collect_status_strings(nlohmann::json const& value, std::vector<std::string>& out)
{
    if (value.is_array()) {
        for (auto const& element : value)
            collect_status_strings(element, out);
        return;
    }
    if (!value.is_object())
        return;
    for (char const* key : { "status", "state" }) {
        auto const it = value.find(key);
        if (it != value.end() && it->is_string()) {
            std::string_view const trimmed = trim_unicode(it->get_ref<std::string const&>());
            if (!trimmed.empty())
                out.emplace_back(trimmed);
        }
    }
    for (auto const& [key, member] : value.items())
        collect_status_strings(member, out);
}

// Returns only when the conversion has finished or failed, so the caller's thread is occupied
// through uploads and polling.
Result<std::string> mineru_convert_local_file_to_markdown(MineruConvertArgs const& args, EventSink& events)
{
    Conversion conversion(args, events);
    return conversion.run();
}

} // namespace caldora
