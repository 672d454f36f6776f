#pragma once
// The shared asynchronous runtime: an io_context run by worker threads (sockets, timers) and a
// blocking pool for work that waits (files, SQLite, child processes, HTTP calls).

#include <chrono>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace caldora {

class Runtime {
public:
    static Runtime& instance();

    // The io_context, already running on worker threads.
    boost::asio::io_context& io();

    // Runs the task on the blocking pool. The pool grows when every thread is busy, so a task that
    // waits long never delays the next one.
    void spawn_blocking(std::function<void()> task);

    // Stops the workers (process exit).
    void shutdown();

private:
    Runtime();
    struct Impl;
    Impl* m_impl;
};

// A duration of a poll, retry or time-out, multiplied by the test rig's time scale.
std::chrono::milliseconds scaled(std::chrono::milliseconds duration);

} // namespace caldora
