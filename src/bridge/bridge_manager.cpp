/*
 * Keeps at most one adapter per platform name and forwards replies, edits and status queries to
 * it. Callers look an adapter up under m_lock, take a shared pointer and release the lock before
 * calling it, so a slow network call never blocks the registry. Replacing and removing also hold
 * m_register_mutex from start to finish, which is always taken before m_lock.
 */
#include "bridge/bridge_manager.hpp"

#include "common/text.hpp"

namespace caldora {

// Fields without a value are written as an explicit null, so the object has the same six keys in
// every state.
json platform_status_to_json(PlatformStatus const& s)
{
    return json {
        { "platform", s.platform },
        { "connected", s.connected },
        { "lastError", s.last_error ? json(*s.last_error) : json(nullptr) },
        { "lastConnectedAt", s.last_connected_at ? json(*s.last_connected_at) : json(nullptr) },
        { "receivedCount", s.received_count },
        { "sentCount", s.sent_count },
    };
}

BridgeManager::~BridgeManager() { stop_all(); }

// Swaps in an adapter for its platform. The old one leaves the map and is stopped before the new
// one starts; if that start fails, the error is returned and the platform is left with no adapter.
Result<void> BridgeManager::register_adapter(std::shared_ptr<PlatformAdapter> adapter)
{
    std::lock_guard registering(m_register_mutex);
    auto const name = adapter->platform();
    std::shared_ptr<PlatformAdapter> old;
    {
        std::unique_lock lock(m_lock);
        if (auto it = m_adapters.find(name); it != m_adapters.end()) {
            old = std::move(it->second);
            m_adapters.erase(it);
        }
    }
    if (old)
        old->stop();
    TRY(adapter->start());
    // The adapter becomes visible to find() only after it has started.
    std::unique_lock lock(m_lock);
    m_adapters[name] = std::move(adapter);
    return {};
}

Result<void> BridgeManager::remove(std::string const& platform)
{
    std::lock_guard registering(m_register_mutex);
    std::shared_ptr<PlatformAdapter> old;
    {
        std::unique_lock lock(m_lock);
        auto it = m_adapters.find(platform);
        if (it == m_adapters.end())
            return Error { "平台 " + quote_prefix(platform) + " 未连接" };
        old = std::move(it->second);
        m_adapters.erase(it);
    }
    // Stopping can wait for a thread to end, so it happens after m_lock is released.
    old->stop();
    return {};
}

std::shared_ptr<PlatformAdapter> BridgeManager::find(std::string const& platform)
{
    std::shared_lock lock(m_lock);
    auto it = m_adapters.find(platform);
    return it == m_adapters.end() ? nullptr : it->second;
}

Result<std::string> BridgeManager::send_reply(std::string const& platform, std::string const& chat_id, std::string const& text)
{
    auto adapter = find(platform);
    if (!adapter)
        return Error { "平台 " + quote_prefix(platform) + " 未连接" };
    return adapter->send_reply(chat_id, text);
}

Result<void> BridgeManager::update_reply(std::string const& platform, std::string const& message_id, std::string const& text)
{
    auto adapter = find(platform);
    if (!adapter)
        return Error { "平台 " + quote_prefix(platform) + " 未连接" };
    return adapter->update_reply(message_id, text);
}

std::vector<PlatformStatus> BridgeManager::get_status()
{
    // Copies the pointers first, because status() may take locks of the adapter's own.
    std::vector<std::shared_ptr<PlatformAdapter>> adapters;
    {
        std::shared_lock lock(m_lock);
        for (auto const& [name, a] : m_adapters)
            adapters.push_back(a);
    }
    std::vector<PlatformStatus> out;
    for (auto const& a : adapters)
        out.push_back(a->status());
    return out;
}

void BridgeManager::stop_all()
{
    std::map<std::string, std::shared_ptr<PlatformAdapter>> adapters;
    {
        std::unique_lock lock(m_lock);
        // Emptying the map under the lock makes a second call, such as the one from the
        // destructor, find nothing to stop.
        adapters.swap(m_adapters);
    }
    for (auto& [name, a] : adapters)
        a->stop();
}

} // namespace caldora
