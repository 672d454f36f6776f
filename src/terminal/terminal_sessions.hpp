#pragma once
// Interactive login shells on pseudo-terminals, named by ids the frontend chooses. Everything a
// shell prints goes out as "terminal-output" events from the session's own reader thread.

#include "common/events.hpp"
#include "common/result.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

struct TerminalSession;

class TerminalManager {
public:
    explicit TerminalManager(EventSink& events);
    // Ends every shell and waits for the reader threads, which use the event sink.
    ~TerminalManager();
    TerminalManager(TerminalManager const&) = delete;
    TerminalManager& operator=(TerminalManager const&) = delete;

    Result<void> create(std::string_view session_id, std::optional<std::string> const& cwd, std::uint16_t cols,
        std::uint16_t rows);
    Result<void> write(std::string_view session_id, std::string_view data);
    Result<void> resize(std::string_view session_id, std::uint16_t cols, std::uint16_t rows);
    // No session under the id is no failure.
    Result<void> kill(std::string_view session_id);

    struct Readers {
        std::mutex mutex;
        std::condition_variable idle;
        int active = 0;
    };

private:
    Result<std::shared_ptr<TerminalSession>> find(std::string_view session_id);
    std::shared_ptr<TerminalSession> take(std::string const& id);

    EventSink& m_events;
    std::mutex m_mutex; // guards the table only; never held while a shell is started or written to
    std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> m_sessions;
    std::shared_ptr<Readers> m_readers = std::make_shared<Readers>();
};

// The login shell of terminals: $SHELL as set; when unset or not UTF-8, the account's shell;
// else /bin/bash.
std::string terminal_shell_program();

// Length of the incomplete UTF-8 character at the end of bytes (0 to 3), to be carried over to
// the next read.
std::size_t incomplete_utf8_tail(std::string_view bytes);

} // namespace caldora
