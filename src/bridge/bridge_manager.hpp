/*
 * Defines what an adapter must offer and the manager that owns the adapters through shared
 * pointers. Commands name a platform, the manager finds the adapter registered under that name and
 * passes the call on. Status travels back as a plain PlatformStatus copy, which needs no lock to
 * read.
 */
#pragma once
// The IM bridge: the registry of connected platform adapters and the interface every adapter
// implements.

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace caldora {

struct PlatformStatus {
    std::string platform;
    bool connected = false;
    std::optional<std::string> last_error;
    // Milliseconds since the Unix epoch in the Feishu adapter; absent until a first connection
    // succeeds.
    std::optional<std::uint64_t> last_connected_at;
    std::uint64_t received_count = 0;
    std::uint64_t sent_count = 0;
};

json platform_status_to_json(PlatformStatus const& status);

class PlatformAdapter {
public:
    virtual ~PlatformAdapter() = default;
    virtual Result<void> start() = 0;
    virtual Result<std::string> send_reply(std::string const& chat_id, std::string const& text) = 0;
    virtual Result<void> update_reply(std::string const& message_id, std::string const& text) = 0;
    virtual Result<void> send_image(std::string const& chat_id, std::string const& bytes, std::string const& mime_type) = 0;
    // Can be called more than once. It should return only when the adapter's work has ended, since
    // a replacement is started right after it.
    virtual void stop() = 0;
    virtual PlatformStatus status() = 0;
    // Serves as the registry key, so it must not change while the adapter is registered.
    virtual std::string platform() const = 0;
};

class BridgeManager {
public:
    // The sink is held by reference and must outlive the manager.
    explicit BridgeManager(EventSink& events) : m_events(events) { }
    ~BridgeManager();

    EventSink& events() { return m_events; }

    Result<void> register_adapter(std::shared_ptr<PlatformAdapter> adapter);
    Result<void> remove(std::string const& platform);
    Result<std::string> send_reply(std::string const& platform, std::string const& chat_id, std::string const& text);
    Result<void> update_reply(std::string const& platform, std::string const& message_id, std::string const& text);
    std::vector<PlatformStatus> get_status();
    void stop_all();

private:
    std::shared_ptr<PlatformAdapter> find(std::string const& platform);

    EventSink& m_events;
    // Registration and removal are serialised, so two adapters of one platform never run at once.
    std::mutex m_register_mutex;
    // Guards the map alone, not the adapters in it: lookups share it, changes hold it exclusively.
    std::shared_mutex m_lock;
    std::map<std::string, std::shared_ptr<PlatformAdapter>> m_adapters;
};

} // namespace caldora
