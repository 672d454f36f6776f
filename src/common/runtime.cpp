/*
 * Runs handlers on an io_context served by two to four lasting threads, and blocking tasks on a
 * queue served by detached threads that come and go. spawn_blocking and worker share the queue,
 * the idle count and the stopping flag under one mutex. shutdown joins the io threads but only
 * tells the pool threads to stop.
 */
#include "common/runtime.hpp"

#include "common/test_rig.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace caldora {

// The blocking pool keeps idle threads for a while and starts a new one whenever a task arrives
// and none is idle, so a task that waits long never delays another.
struct Runtime::Impl {
    boost::asio::io_context io;
    // Keeps io.run() from returning while no handler is pending; shutdown resets it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { io.get_executor() };
    std::vector<std::thread> io_threads;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopping = false;

    Impl()
    {
        // A reported 1 gives 2 threads and 16 gives 4; 0, meaning unknown, gives 2.
        unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
        for (unsigned i = 0; i < n; ++i)
            io_threads.emplace_back([this] { io.run(); });
    }

    void worker()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            // False means 30 seconds passed without work, and the thread retires.
            bool woke = wake.wait_for(lock, std::chrono::seconds(30), [this] { return stopping || !queue.empty(); });
            --idle;
            // stopping wins over a filled queue, so tasks still waiting at shutdown are not run.
            if (stopping || !woke) {
                --threads;
                return;
            }
            auto task = std::move(queue.front());
            queue.pop_front();
            // Unlocked while the task runs, so the task may call spawn_blocking itself.
            lock.unlock();
            task();
            lock.lock();
        }
    }
};

Runtime::Runtime() : m_impl(new Impl) { }

Runtime& Runtime::instance()
{
    // Never destroyed: threads may still be finishing tasks while static objects go away.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

boost::asio::io_context& Runtime::io() { return m_impl->io; }

void Runtime::spawn_blocking(std::function<void()> task)
{
    std::unique_lock lock(m_impl->mutex);
    if (m_impl->stopping)
        return;
    m_impl->queue.push_back(std::move(task));
    // The queue still holds tasks that a notified thread has yet to fetch, so one idle thread is
    // not counted on twice: with 1 idle and 2 queued, another thread starts.
    if (m_impl->idle < m_impl->queue.size()) {
        ++m_impl->threads;
        std::thread([impl = m_impl] { impl->worker(); }).detach();
    } else {
        m_impl->wake.notify_one();
    }
}

void Runtime::shutdown()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->guard.reset();
    m_impl->io.stop();
    for (auto& t : m_impl->io_threads) {
        if (t.joinable())
            t.join();
    }
    m_impl->io_threads.clear();
}

std::chrono::milliseconds scaled(std::chrono::milliseconds duration)
{
    auto const* rig = test_config();
    if (!rig || rig->time_scale == 1.0)
        return duration;
    // The cast drops fractions: 50 ms at a scale of 0.01 becomes 0 ms.
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(duration.count()) * rig->time_scale));
}

} // namespace caldora
