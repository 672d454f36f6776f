#pragma once
// The Feishu adapter: tenant token and REST replies as message cards, the long connection that
// brings the bot's events in, and the inbound message events sent to the frontend.

#include "bridge/bridge_manager.hpp"
#include "bridge/feishu_frame.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace caldora {

// The open platform's origin (a setting; the test rig points it at a fake server).
std::string feishu_open_origin();

std::string markdown_card_content(std::string const& text);
std::optional<std::string> extract_feishu_message_id(json const& response);
std::optional<std::string> ws_query_param(std::string const& url, std::string const& name);

class FeishuTokenManager {
public:
    FeishuTokenManager(std::string app_id, std::string app_secret) : m_app_id(std::move(app_id)), m_app_secret(std::move(app_secret)) { }
    // A requested stop cancels the token request in flight.
    Result<std::string> get_token(std::stop_token stop = {});
    void invalidate();

private:
    std::string m_app_id;
    std::string m_app_secret;
    std::shared_mutex m_lock;
    std::string m_token;
    std::chrono::steady_clock::time_point m_expires_at = std::chrono::steady_clock::now();
};

class FeishuAdapter final : public PlatformAdapter {
public:
    FeishuAdapter(std::string app_id, std::string app_secret, EventSink& events);
    ~FeishuAdapter() override;

    Result<void> start() override;
    Result<std::string> send_reply(std::string const& chat_id, std::string const& text) override;
    Result<void> update_reply(std::string const& message_id, std::string const& text) override;
    Result<void> send_image(std::string const& chat_id, std::string const& bytes, std::string const& mime_type) override;
    void stop() override;
    PlatformStatus status() override;
    std::string platform() const override { return "feishu"; }

    struct Inner;

private:
    std::shared_ptr<Inner> m_inner;
};

} // namespace caldora
