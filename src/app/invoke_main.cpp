// caldora-invoke: the whole command surface without a window, for tests and scripts.
//   caldora-invoke NAME 'JSON'   one call: the result on stdout (exit 0) or the message on stderr (exit 1)
//   caldora-invoke               JSON lines {"id", "cmd", "args"} on stdin; one answer line each
//                                ({"id", "ok"} or {"id", "err"}) and one line per event emitted
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "common/log.hpp"
#include "platform/linux/linux_desktop.hpp"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>

using namespace caldora;

namespace {

class LineWriter final : public EventSink {
public:
    explicit LineWriter(bool events) : m_events(events) { }
    void emit(std::string const& name, json const& payload) override
    {
        if (m_events)
            write(json { { "event", name }, { "payload", payload } });
    }
    void write(json const& line)
    {
        auto text = dump_json(line);
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    bool m_events;
    std::mutex m_mutex;
};

// No window here: a share menu has nowhere to appear (like the application with its window
// closed), and notifications take the desktop's other channels.
class WindowlessShell final : public DesktopShell {
public:
    void show_share_menu(std::string const&) override { }
    Result<void> show_notification(std::string const&, std::string const&) override { return Error { "no window" }; }
};

[[noreturn]] void finish(AppState& state, int code)
{
    shutdown_core(state);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    bool const single = argc >= 2;
    LineWriter writer(!single);
    WindowlessShell shell;
    LinuxDesktop desktop(shell);
    AppState state(writer, desktop);
    set_log_console_stream(stderr); // stdout carries the answers
    if (auto setup = setup_core(state); !setup.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        std::fflush(stderr);
        ::_exit(101);
    }
    Dispatcher dispatcher(state);
    register_all_commands(dispatcher, state);

    if (single) {
        json args = json::object();
        if (argc >= 3) {
            auto parsed = parse_json(argv[2]);
            if (!parsed.ok()) {
                std::fprintf(stderr, "arguments are not JSON: %s\n", parsed.error().c_str());
                finish(state, 2);
            }
            args = std::move(*parsed);
        }
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<json>> answer;
        bool handled = dispatcher.dispatch(argv[1], std::move(args), [&](Result<json> result) {
            std::lock_guard lock(mutex);
            answer.emplace(std::move(result));
            done.notify_all();
        });
        if (!handled) {
            std::fprintf(stderr, "%s\n", command_not_found(argv[1]).c_str());
            finish(state, 1);
        }
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return answer.has_value(); });
        if (answer->ok()) {
            auto text = dump_json(answer->value());
            std::printf("%s\n", text.c_str());
            finish(state, 0);
        }
        std::fprintf(stderr, "%s\n", answer->error().c_str());
        finish(state, 1);
    }

    std::mutex mutex;
    std::condition_variable done;
    std::size_t outstanding = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto parsed = parse_json(line);
        if (!parsed.ok() || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
            writer.write(json { { "id", nullptr }, { "err", "malformed request line" } });
            continue;
        }
        json id = parsed->value("id", json(nullptr));
        std::string cmd = (*parsed)["cmd"].get<std::string>();
        json args = parsed->contains("args") ? std::move((*parsed)["args"]) : json::object();
        {
            std::lock_guard lock(mutex);
            ++outstanding;
        }
        auto reply = [&, id](Result<json> result) {
            if (result.ok())
                writer.write(json { { "id", id }, { "ok", result.value() } });
            else
                writer.write(json { { "id", id }, { "err", result.error() } });
            std::lock_guard lock(mutex);
            --outstanding;
            done.notify_all();
        };
        if (!dispatcher.dispatch(cmd, std::move(args), reply))
            reply(Error { command_not_found(cmd) });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outstanding == 0; });
    lock.unlock();
    finish(state, 0);
}
