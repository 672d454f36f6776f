#pragma once
// The task hub: scheduled prompts and the queue of their due runs in hub.db, a one-minute
// scheduler that turns due tasks into queue rows, and delivery by the agent or by notification.

#include "common/clock.hpp"
#include "common/events.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <SQLiteCpp/Database.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace caldora {

struct CronTaskInput {
    std::optional<std::string> id;
    std::string title;
    std::string prompt;
    std::optional<std::string> cron;
    std::optional<std::uint64_t> interval_minutes;
    std::optional<bool> enabled;
    std::optional<bool> one_shot;
    std::optional<std::string> delivery_mode;
};

struct HubCompleteArtifactInput {
    std::string id;
    std::optional<std::string> title;
    std::string content;
    std::optional<std::string> summary;
};

struct HubFailArtifactInput {
    std::string id;
    std::string error;
};

std::string normalize_delivery_mode(std::optional<std::string> const& mode, std::string_view title, std::string_view prompt);

// Shows a system notification; the chain of channels lives in the platform layer.
using HubNotifier = std::function<Result<void>(std::string const& title, std::string const& body)>;

class CaldorHub : public std::enable_shared_from_this<CaldorHub> {
public:
    static Result<std::shared_ptr<CaldorHub>> create(std::filesystem::path const& data_dir, Clock& clock, HubNotifier notifier);
    ~CaldorHub();

    // Starts the scheduler: a tick at once, then every minute, until stop().
    void start(EventSink& events);
    void stop();

    Result<json> register_task(CronTaskInput const& input);
    Result<json> list_tasks();
    Result<json> toggle_task(std::string const& id, bool enabled);
    Result<void> delete_task(std::string const& id);
    Result<json> list_pending_artifacts();
    Result<json> claim_pending_artifact(std::string const& id);
    Result<json> complete_pending_artifact(HubCompleteArtifactInput const& input);
    Result<json> fail_pending_artifact(HubFailArtifactInput const& input);
    Result<json> cancel_pending_artifact(std::string const& id);
    Result<void> dismiss_pending_artifact(std::string const& id);
    Result<std::int64_t> clear_completed_artifacts();

    // One scheduler tick: the rows it made, in order.
    Result<json> run_due_tasks();

private:
    CaldorHub(std::filesystem::path db_path, Clock& clock, HubNotifier notifier);
    template<class F>
    auto with_db(F&& work) -> decltype(work(std::declval<SQLite::Database&>()));
    std::string make_id(std::string_view prefix, std::int64_t now);

    std::filesystem::path m_db_path;
    Clock& m_clock;
    HubNotifier m_notifier;
    std::mutex m_lock;
    std::mutex m_id_mutex;
    std::int64_t m_last_id_ms = -1;
    int m_id_seq = 0;

    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
    std::thread m_scheduler;
};

} // namespace caldora
