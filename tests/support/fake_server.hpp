#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS (certificate from the test CA,
// valid for localhost, 127.0.0.1 and *.test names). Every request is recorded. Responses are
// written exactly as scripted: any status and reason phrase, raw headers, a body sent whole or as
// chunks with delays (chunked encoding or raw), or a connection closed mid-body.

#include "common/json.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace caldora::test {

struct FakeRequest {
    std::string method;
    std::string target;      // path and query as sent
    std::string path;        // without the query
    std::string query;       // after '?', undecoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;        // de-chunked

    std::string header(std::string_view name) const; // case-insensitive, "" when absent
    caldora::json json() const;                      // body parsed (throws on bad JSON)
    std::string query_param(std::string_view name) const; // decoded, "" when absent
};

struct FakeChunk {
    std::string data;
    std::chrono::milliseconds delay_before { 0 };
};

struct FakeResponse {
    int status = 200;
    std::string reason;   // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<FakeChunk> chunks; // non-empty: sent after the head, one write each
    bool chunked_encoding = true;  // with chunks: Transfer-Encoding chunked, else raw and close
    bool close_mid_body = false;   // announce Content-Length of body but send half, then close
    std::chrono::milliseconds delay { 0 }; // before the head is written
    // End the connection instead of answering: Close sends nothing and closes in order, Reset
    // aborts it (the client reads "connection reset").
    enum class Drop { None, Close, Reset } drop = Drop::None;

    static FakeResponse json(caldora::json const& body, int status = 200);
    static FakeResponse text(std::string body, std::string content_type = "text/plain; charset=utf-8", int status = 200);
    static FakeResponse redirect(std::string location, int status = 302);
};

using FakeHandler = std::function<FakeResponse(FakeRequest const&)>;

// A peer that hangs: a handler calls hang() and answers only once the test opens the gate (or
// after a generous cap, so a failing test cannot hang for ever).
class FakeGate {
public:
    ~FakeGate() { open(); }
    // In a handler: true when the test opened the gate, false when the cap ran out first.
    bool hang(std::chrono::seconds cap = std::chrono::seconds(25));
    // In the test: waits until this many handler calls have reached the gate.
    void wait_until_reached(int count = 1);
    void open();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_reached = 0;
};

class FakeServer {
public:
    struct Options {
        bool tls = false;
    };
    FakeServer();
    explicit FakeServer(Options options);
    ~FakeServer();
    FakeServer(FakeServer const&) = delete;
    FakeServer& operator=(FakeServer const&) = delete;

    // Routes by method and exact path ("*" method matches any). Later routes win.
    void on(std::string method, std::string path, FakeHandler handler);
    // Fallback for unrouted requests (default: 404 "not found").
    void fallback(FakeHandler handler);

    int port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // A connectTo route for the rig: "host:443:127.0.0.1:PORT" (default port by scheme).
    std::string route_for(std::string const& host, int port = 0) const;

    std::vector<FakeRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace caldora::test
