#pragma once
// One DevTools WebSocket connection: commands go out as {"id","method","params"} text messages and
// each reply is matched to its command by id. Protocol events go to the event handler, if any,
// and are dropped otherwise.

#include "common/json.hpp"
#include "common/result.hpp"

#include <functional>
#include <memory>
#include <string>

namespace caldora {

class CdpClient {
public:
    // Opens the connection and starts its reader; "连接浏览器调试端口失败: {error}" on failure.
    static Result<std::shared_ptr<CdpClient>> connect(std::string const& url);

    ~CdpClient();
    CdpClient(CdpClient const&) = delete;
    CdpClient& operator=(CdpClient const&) = delete;

    // Sends one command and waits (at most 60 s) for its reply's "result" (null when absent).
    // Safe to call from several threads at once.
    // With a session id the command goes to that attached target (flat session mode).
    Result<json> request(std::string const& method, json const& params, std::string const& session_id = {});

    // Runtime.evaluate by value with promises awaited; the expression's value or the exception text.
    Result<json> evaluate(std::string const& expression);

    // Receives every protocol event (method, params, and the session id of the attached target it
    // came from, empty for the page itself) on the connection's reader thread, so it must not
    // block or make requests there; it hands such work to another thread. Replaces the previous
    // handler.
    using EventHandler = std::function<void(std::string const& method, json const& params, std::string const& session_id)>;
    void on_event(EventHandler handler);

    // Sends the WebSocket close message; failures are ignored. The reader goes on until the browser
    // ends the connection.
    void close();

    // True once the reader has seen the connection end.
    bool closed() const;

    struct Conn;

private:
    explicit CdpClient(std::shared_ptr<Conn> conn) : m_conn(std::move(conn)) { }
    std::shared_ptr<Conn> m_conn;
};

} // namespace caldora
