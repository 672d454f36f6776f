/*
 * Sends HTTP requests through libcurl and follows redirects itself, one fresh handle per hop, so
 * that the scheme, host and pinning checks and the credential decision are made again for each new
 * URL. http_send and http_stream share perform: the first collects the body in the response, the
 * second hands it on in chunks. While a transfer runs, on_header, on_body and on_progress record
 * what happened in a Transfer, and map_error turns a failed one into an HttpError. The remaining
 * functions look up headers, name statuses, encode text and strip URLs for messages.
 */
#include "common/http_client.hpp"

#include "common/charset.hpp"
#include "common/test_rig.hpp"
#include "common/text.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace caldora {

namespace {

// call_once makes concurrent first requests wait until the single global initialisation is done.
void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, which for a non-empty list is the pointer
// already owned. release must come first, because reset alone would free the list that was just
// extended. A null result leaves the old list owned and unchanged.
void slist_append(Slist& list, std::string const& value)
{
    curl_slist* next = curl_slist_append(list.get(), value.c_str());
    if (next) {
        list.release();
        list.reset(next);
    }
}

struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;

    // Schemes compare exactly because parse_url has lower-cased them; hosts keep their spelling
    // and so need iequals.
    bool same_origin(UrlParts const& other) const
    {
        return scheme == other.scheme && iequals(host, other.host) && port == other.port;
    }
};

// Fails on a URL without a scheme, since no flag lets libcurl guess one. Each string that
// curl_url_get hands out belongs to the caller and is copied, then released with curl_free.
std::optional<UrlParts> parse_url(std::string const& url)
{
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    char* value = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &value, 0) == CURLUE_OK) {
        parts.scheme = to_lower_ascii(value);
        curl_free(value);
    }
    if (curl_url_get(u.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK) {
        parts.host = value;
        curl_free(value);
    }
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so https on host h
    // and on h:443 count as the same origin.
    if (curl_url_get(u.get(), CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        parts.port = std::atoi(value);
        curl_free(value);
    }
    // Strips the brackets of an IPv6 literal, "[::1]" to "::1", so the host checks and pin_host
    // get the bare address.
    if (parts.host.size() > 1 && parts.host.front() == '[')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    return parts;
}

// Setting a second URL on the same handle resolves it against the first: base path /a/b with
// location "c?x=1" gives /a/c?x=1 on the same host, while an absolute location replaces the base.
std::optional<std::string> resolve_location(std::string const& base, std::string const& location)
{
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // The flag lets a scheme unknown to libcurl through this step; such a target is turned down at
    // the start of the next hop in perform.
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result = out;
    curl_free(out);
    return result;
}

// State of one hop, shared by perform and the libcurl callbacks through their user pointer.
// perform makes a new one per hop, so a redirect's headers and flags never reach the next
// response.
struct Transfer {
    HttpResponse response;
    // Set once on_head has been dealt with, so that the reader hears of the head once although
    // both callbacks and perform can report it.
    bool head_done = false;
    bool is_redirect_hop = false;
    // 0 means no limit. Applies to collected bodies only, not to streamed ones.
    std::size_t max_body = 0;
    bool too_large = false;
    bool aborted = false;
    std::function<bool(HttpResponse const&)> const* on_head = nullptr;
    std::function<bool(std::string_view)> const* on_chunk = nullptr;
    bool following = false;
    // Points into the caller's request, which outlives the transfer.
    std::stop_token const* stop = nullptr;
    bool cancelled = false;
};

// A non-zero return makes libcurl abort the transfer; the flag lets map_error tell this from other
// failures. perform installs it only when the token can be stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->stop->stop_requested()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Headers treated as credentials even when the caller put them among the ordinary ones. Secrets
// under other names belong in credential_headers, which perform drops as a whole after leaving the
// first origin.
bool is_credential_header(std::string_view name)
{
    return iequals(name, "Authorization") || iequals(name, "Cookie") || iequals(name, "Proxy-Authorization");
}

bool is_redirect_status(long status);

// libcurl calls this once per header line, status line and closing blank line included. Returning
// anything but the full size makes it fail the transfer, which is how a refusal from on_head stops
// it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty()) {
        // The head of the final response is complete: a stream's reader hears of it now, not with
        // the first body byte, which may come much later or never (a reply failing before it).
        long const status = t->response.status;
        // A redirect that perform will follow is not the caller's response, so its head is kept
        // from on_head. A redirect status without a Location is final and is reported.
        bool const followed = t->following && is_redirect_status(status) && !t->response.header("Location").empty();
        // Statuses below 200 are interim answers, with the real head still to come.
        if (t->on_chunk && !t->head_done && status >= 200 && !followed) {
            t->head_done = true;
            if (t->on_head && *t->on_head && !(*t->on_head)(t->response)) {
                t->aborted = true;
                return 0;
            }
        }
        return size * count;
    }
    if (line.starts_with("HTTP/")) {
        // A new response begins (after 1xx or a proxy's CONNECT answer): forget earlier headers.
        t->response.headers.clear();
        t->response.reason.clear();
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; a line that ends after
        // the number leaves the reason empty.
        auto sp1 = line.find(' ');
        if (sp1 != std::string_view::npos) {
            auto rest = line.substr(sp1 + 1);
            auto sp2 = rest.find(' ');
            t->response.status = std::atol(std::string(rest.substr(0, sp2)).c_str());
            if (sp2 != std::string_view::npos)
                t->response.reason = std::string(rest.substr(sp2 + 1));
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Repeated headers stay as separate entries in arrival order; header() returns the first.
        t->response.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

// 300 and 304 are left out, so they reach the caller as ordinary responses.
bool is_redirect_status(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Receives the body piece by piece and either hands each piece to on_chunk or appends it to the
// response. A return value other than n makes libcurl stop with an error, and the flag set just
// before says why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t const n = size * count;
    if (t->following && is_redirect_status(t->response.status) && !t->response.header("Location").empty())
        return n; // body of a redirect we are about to follow
    if (t->on_chunk) {
        if (!t->head_done) {
            t->head_done = true;
            if (t->on_head && *t->on_head && !(*t->on_head)(t->response)) {
                t->aborted = true;
                return 0;
            }
        }
        // The view points into libcurl's buffer and is valid only during the call; a reader that
        // needs the bytes later must copy them.
        if (!(*t->on_chunk)(std::string_view(data, n))) {
            t->aborted = true;
            return 0;
        }
        return n;
    }
    // Checked before appending, so the stored body never exceeds the limit: with a limit of 10 and
    // 8 bytes held, 2 more fit and 3 more fail.
    if (t->max_body && t->response.body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->response.body.append(data, n);
    return n;
}

// The flags come first because a stop made by our own callbacks shows up in libcurl as a general
// write or callback error, which would end up as Other below.
HttpError map_error(CURLcode code, char const* errbuf, Transfer const& t, long os_errno)
{
    if (t.cancelled)
        return { HttpErrorKind::Cancelled, "request cancelled" };
    if (t.too_large)
        return { HttpErrorKind::BodyTooLarge, "response body too large" };
    if (t.aborted)
        return { HttpErrorKind::Aborted, "transfer aborted" };
    // The error buffer usually says more than the fixed text for the code, but it can be empty.
    std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
    HttpErrorKind kind = HttpErrorKind::Other;
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        kind = HttpErrorKind::Connect;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = HttpErrorKind::Timeout;
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        kind = HttpErrorKind::Closed;
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // A connection the system gave up on with ETIMEDOUT is reported as a timeout, not as a
        // reset by the other side.
        kind = os_errno == ETIMEDOUT ? HttpErrorKind::Timeout : HttpErrorKind::Reset;
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        kind = HttpErrorKind::TooManyRedirects;
        break;
    default:
        break;
    }
    return { kind, detail };
}

// Runs the request hop by hop until a response is not a followed redirect or something fails. A
// non-null on_chunk selects streaming, otherwise the body is collected. url, method, send_body,
// chain and credentials_go carry over between hops; the handle, lists and Transfer are rebuilt.
HttpResult<HttpResponse> perform(HttpRequest const& request,
    std::function<bool(HttpResponse const&)> const* on_head,
    std::function<bool(std::string_view)> const* on_chunk)
{
    global_init();
    auto const* rig = test_config();
    std::string url = request.url;
    std::string method = request.method;
    bool send_body = true;
    std::vector<std::string> chain;
    std::optional<UrlParts> first_origin;
    bool credentials_go = true;

    for (long hop = 0;; ++hop) {
        auto parts = parse_url(url);
        // The URL goes into the message through redact_url, since its user info or query may hold
        // secrets.
        if (!parts || parts->host.empty())
            return HttpError { HttpErrorKind::Other, "invalid URL: " + redact_url(url) };
        if (parts->scheme != "http" && parts->scheme != "https")
            return HttpError { HttpErrorKind::Refused, "unsupported URL scheme: " + parts->scheme };
        if (request.https_only && parts->scheme != "https")
            return HttpError { HttpErrorKind::Refused, "only https is allowed" };
        if (rig && !is_test_host(parts->host))
            return HttpError { HttpErrorKind::Refused, "test rig: refusing to contact " + parts->host };
        if (request.allow_host) {
            if (auto allowed = request.allow_host(parts->host); !allowed.ok())
                return HttpError { HttpErrorKind::Refused, allowed.error() };
        }
        if (!first_origin)
            first_origin = parts;
        // Credentials go only to the origin the caller addressed; once a hop has left it (another
        // host, port or scheme, so also an https -> http downgrade) no later hop carries them.
        credentials_go = credentials_go && parts->same_origin(*first_origin);
        // Records each requested URL, the first and the last included: two redirects give three
        // entries.
        chain.push_back(url);

        // A new handle per hop keeps options such as a body, a pinned address or a custom method
        // from leaking into the next request.
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            return HttpError { HttpErrorKind::Other, "cannot create HTTP handle" };
        CURL* h = curl.get();
        char errbuf[CURL_ERROR_SIZE] = { 0 };
        Transfer t;
        t.max_body = request.max_body_bytes;
        t.on_head = on_head;
        t.on_chunk = on_chunk;
        t.following = request.follow_redirects;
        t.stop = &request.stop;

        Slist resolve, connect_to, headers;
        bool pinned = false;
        // Asked on each hop, as a redirect may name another host. An error refuses the hop; an
        // empty list leaves name resolution to libcurl.
        if (request.pin_host) {
            auto addrs = request.pin_host(parts->host, parts->port);
            if (!addrs.ok())
                return HttpError { HttpErrorKind::Refused, addrs.error() };
            if (!addrs->empty()) {
                // Builds libcurl's HOST:PORT:ADDRESS[,ADDRESS] form, with IPv6 addresses in
                // brackets: host h, port 443 and addresses a and ::1 give "h:443:a,[::1]". libcurl
                // then connects to these without a DNS lookup.
                std::string entry = parts->host + ":" + std::to_string(parts->port) + ":";
                for (std::size_t i = 0; i < addrs->size(); ++i) {
                    auto const& a = (*addrs)[i];
                    entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
                }
                slist_append(resolve, entry);
                curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
                pinned = true;
            }
        }
        if (rig) {
            // CONNECT_TO changes only where the connection goes; the URL, Host header and TLS name
            // keep the original host.
            for (auto const& route : rig->connect_to)
                slist_append(connect_to, route.host + ":" + std::to_string(route.port) + ":" + route.target_host + ":" + std::to_string(route.target_port));
            if (connect_to)
                curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
            if (rig->ca_file)
                curl_easy_setopt(h, CURLOPT_CAINFO, rig->ca_file->c_str());
            // Tests use no proxy but the rig's own (a loopback fake), never the machine's.
            curl_easy_setopt(h, CURLOPT_PROXY, rig->proxy ? rig->proxy->c_str() : "");
        }
        // A proxy would resolve the name again and could reach an address nobody checked.
        if (pinned)
            curl_easy_setopt(h, CURLOPT_PROXY, "");

        // The named headers and the client's own "Accept: */*", nothing else: "Name:" keeps
        // libcurl from adding one of its own.
        bool has_expect = false, has_content_type = false;
        // Notes which of the two special headers the caller supplied, so the defaults below do not
        // suppress them. A blank value yields "Name:", which sends no such header.
        auto add_header = [&](std::string const& name, std::string const& value) {
            has_expect = has_expect || iequals(name, "Expect");
            has_content_type = has_content_type || iequals(name, "Content-Type");
            slist_append(headers, name + ":" + (trim(value).empty() ? std::string() : " " + value));
        };
        for (auto const& [name, value] : request.headers) {
            if (!credentials_go && is_credential_header(name))
                continue;
            add_header(name, value);
        }
        if (credentials_go) {
            for (auto const& [name, value] : request.credential_headers)
                add_header(name, value);
        }
        // Without this libcurl may add "Expect: 100-continue" to a larger upload and wait for the
        // server before sending the body.
        if (!has_expect)
            slist_append(headers, "Expect:");
        // Multipart is left out because libcurl must write that Content-Type itself, with the
        // boundary it has chosen.
        if (!has_content_type && request.multipart.empty())
            slist_append(headers, "Content-Type:");

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's CONNECT answer is no response head
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        // Redirects must come back to the loop; if libcurl followed them, the checks above would
        // see only the first URL.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Both limits start afresh on each hop, so a request with two redirects can take up to
        // three times timeout_ms.
        if (request.timeout_ms > 0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
        if (request.connect_timeout_ms > 0)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
        if (request.user_agent)
            curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent->c_str());
        if (request.stop.stop_possible()) {
            // Catches a stop made before the transfer, so that nothing is sent for this hop.
            if (request.stop.stop_requested())
                return HttpError { HttpErrorKind::Cancelled, "request cancelled" };
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
            // libcurl calls the progress function only when NOPROGRESS is off.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        }

        curl_mime* mime = nullptr;
        // Setting MIMEPOST does not pass ownership, so the guard frees the form at the end of the
        // hop, after the transfer has used it.
        std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime_guard(nullptr, curl_mime_free);
        if (method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            // NOBODY rather than a custom method name: libcurl would otherwise expect a body after
            // the headers of a HEAD reply.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (send_body && method != "GET" && method != "HEAD") {
            if (!request.multipart.empty()) {
                mime = curl_mime_init(h);
                mime_guard.reset(mime);
                for (auto const& part : request.multipart) {
                    curl_mimepart* p = curl_mime_addpart(mime);
                    curl_mime_name(p, part.name.c_str());
                    curl_mime_data(p, part.data.data(), part.data.size());
                    if (part.file_name)
                        curl_mime_filename(p, part.file_name->c_str());
                    if (part.content_type)
                        curl_mime_type(p, part.content_type->c_str());
                }
                curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
                // MIMEPOST, like POSTFIELDS below, switches the handle to POST; the custom name
                // keeps a PUT or PATCH what it is.
                if (method != "POST")
                    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            } else {
                // The explicit size lets the body contain zero bytes. POSTFIELDS does not copy, so
                // request.body must stay unchanged until the transfer ends.
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
                if (method != "POST")
                    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        }
        // Set only now that the list is complete; it has to stay alive through curl_easy_perform.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

        CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
            return map_error(code, errbuf, t, os_errno);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = status;
        t.response.effective_url = url;
        auto location = t.response.header("Location");
        if (request.follow_redirects && is_redirect_status(status) && !location.empty()) {
            // max_redirects counts followed redirects: with 3, up to four requests are sent and a
            // redirect in the fourth response is the error.
            if (hop >= request.max_redirects)
                return HttpError { HttpErrorKind::TooManyRedirects, "too many redirects" };
            auto next = resolve_location(url, location);
            if (!next)
                return HttpError { HttpErrorKind::Other, "invalid redirect location" };
            // A 303 turns into a GET without a body whatever the method, a 301 or 302 only after a
            // POST. So a PUT answered with 302, and anything answered with 307 or 308, is repeated
            // with its method and body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                send_body = false;
            }
            // Dropping headers is no help when the secret is in the body, so a hop that would
            // resend it must stay on the first origin. A redirect that has just become a GET
            // passes, as its body is gone.
            if (request.body_is_credential && send_body && method != "GET" && method != "HEAD") {
                auto next_parts = parse_url(*next);
                if (!credentials_go || !next_parts || !next_parts->same_origin(*first_origin))
                    return HttpError { HttpErrorKind::Refused, "redirect to another origin refused: the request body carries a credential" };
            }
            url = *next;
            continue;
        }
        // Covers a finished stream whose head neither callback has reported, so that on_head still
        // runs before the result is returned.
        if (on_chunk && !t.head_done && on_head && *on_head) {
            t.head_done = true;
            if (!(*on_head)(t.response))
                return HttpError { HttpErrorKind::Aborted, "transfer aborted" };
        }
        t.response.redirect_chain = std::move(chain);
        // response is a member of t, so without the move the whole body would be copied.
        return std::move(t.response);
    }
}

} // namespace

// Returns the first match, ignoring case. A missing header and one with an empty value both give
// an empty string; find_header tells them apart.
std::string HttpResponse::header(std::string_view name) const
{
    for (auto const& [k, v] : headers) {
        if (iequals(k, name))
            return v;
    }
    return {};
}

// The charset is worked out from the raw body and the Content-Type value, which is empty when the
// header is missing.
std::string HttpResponse::text() const
{
    return decode_http_body(body, header("Content-Type")).text;
}

// Null callbacks put perform in collecting mode, where max_body_bytes applies.
HttpResult<HttpResponse> http_send(HttpRequest const& request)
{
    return perform(request, nullptr, nullptr);
}

// The returned response has an empty body, because the chunks went to on_chunk. An empty on_head
// is skipped, but on_chunk must be callable. Error statuses are streamed like any other, so a
// reader that wants only successful bodies must return false from on_head.
HttpResult<HttpResponse> http_stream(HttpRequest const& request,
    std::function<bool(HttpResponse const& head)> const& on_head,
    std::function<bool(std::string_view chunk)> const& on_chunk)
{
    return perform(request, &on_head, &on_chunk);
}

std::string redact_url(std::string_view url)
{
    std::string out(url.substr(0, url.find_first_of("?#")));
    auto scheme_end = out.find("://");
    if (scheme_end != std::string::npos) {
        auto authority_start = scheme_end + 3;
        auto authority_end = out.find('/', authority_start);
        // Searches backwards from the end of the authority, so an '@' in the path is left alone
        // and a password that itself contains '@' is removed whole.
        auto at = out.rfind('@', authority_end == std::string::npos ? out.size() : authority_end);
        if (at != std::string::npos && at >= authority_start)
            out.erase(authority_start, at + 1 - authority_start);
    }
    return out;
}

// Returns an empty view for a status outside the table; status_text relies on that to choose its
// placeholder.
std::string_view standard_reason(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

// 404 gives "404 Not Found" and 299 gives "299 <unknown status code>". The text comes from the
// table, not from the reason the server sent.
std::string status_text(long status)
{
    auto const reason = standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// First match, ignoring case; nullopt means the header is absent, while an empty string means it
// was present without a value.
std::optional<std::string> find_header(HttpHeaders const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

// Percent-encodes each byte except letters, digits and "-._~", so it suits a single path segment
// or query value, not a whole URL: '/' becomes %2F and a space %20. Text is taken byte by byte, so
// a two-byte UTF-8 character gives two escapes.
std::string url_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: with a signed char, bytes from 0x80 up would be negative and c >> 4
    // would index outside hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Encodes for form bodies, which differ from url_encode in three characters: a space becomes '+',
// '*' stays, and '~' becomes %7E. A literal '+' becomes %2B and so cannot be mistaken for a space.
std::string form_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace caldora
