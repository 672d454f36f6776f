#pragma once
// One MCP server as a child process: JSON-RPC 2.0, one message per line over its standard input
// and output. Requests are matched to replies by id through a pending table that a reader thread
// serves, so any number of requests may be under way on one pipe.

#include "common/json.hpp"
#include "common/result.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

class StdioMcpClient : public std::enable_shared_from_this<StdioMcpClient> {
public:
    static Result<std::shared_ptr<StdioMcpClient>> spawn(std::string const& command, std::vector<std::string> const& args,
        std::map<std::string, std::string> const& env);
    ~StdioMcpClient();

    Result<json> request(std::string const& method, std::optional<json> params = std::nullopt);
    Result<void> notify(std::string const& method, std::optional<json> params = std::nullopt);
    bool is_running();
    Result<void> close();

    // How long a request waits for its reply (30 s; scaled by the test rig).
    static std::chrono::milliseconds request_timeout();

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        bool closed = false;
        json reply;
        std::optional<std::string> failure; // an answer that arrived but could not be read
    };

    // What the output reader shares with the client; the reader does not keep the client alive,
    // so dropping the client closes the server's input.
    struct Shared {
        std::atomic<bool> exited { false };
        std::mutex pending_mutex;
        std::map<std::uint64_t, std::shared_ptr<Slot>> pending;
        void fail_all_pending();
    };

    StdioMcpClient() = default;
    Result<void> write_message(json const& message, char const* write_error, char const* newline_error);
    static void read_stdout(std::shared_ptr<Shared> shared, int fd);
    static std::optional<std::string> serve_stdout(Shared& shared, int fd);
    static void read_stderr(int fd);

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::atomic<std::uint64_t> m_next_id { 1 };
    std::mutex m_writer_mutex;
    std::mutex m_child_mutex;
    bool m_reaped = false;
};

// Compact JSON with the members of every object in byte order, as written to servers.
std::string mcp_wire_text(json const& message);

} // namespace caldora
