/*
 * Translates the five bridge commands into calls on the BridgeManager. Each handler reads its
 * arguments by name, trims Unicode whitespace from them, and turns the result into JSON, with null
 * for calls that have nothing to answer. A manager error is returned unchanged as the command's
 * error.
 */
#include "bridge/commands.hpp"

#include "bridge/bridge_manager.hpp"
#include "bridge/feishu_adapter.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"

namespace caldora {

void register_bridge_commands(CommandRegistry& registry, std::shared_ptr<BridgeManager> manager)
{
    registry.bind("bridge_connect_feishu", [manager](CommandArgs const& a) -> Result<json> {
        auto const app_id = unicode::trim_unicode(a.string("appId"));
        auto const app_secret = unicode::trim_unicode(a.string("appSecret"));
        if (app_id.empty() || app_secret.empty())
            return Error { "飞书 App ID 和 App Secret 不能为空" };
        // Connecting again replaces the running adapter. Success means only that its background
        // thread was started; whether the credentials work shows up later in bridge_get_status.
        TRY(manager->register_adapter(std::make_shared<FeishuAdapter>(app_id, app_secret, manager->events())));
        return json(nullptr);
    });
    registry.bind("bridge_disconnect", [manager](CommandArgs const& a) -> Result<json> {
        TRY(manager->remove(unicode::trim_unicode(a.string("platform"))));
        return json(nullptr);
    });
    registry.bind("bridge_get_status", [manager](CommandArgs const&) -> Result<json> {
        json list = json::array();
        for (auto const& s : manager->get_status())
            list.push_back(platform_status_to_json(s));
        return list;
    });
    registry.bind("bridge_send_reply", [manager](CommandArgs const& a) -> Result<json> {
        // The answer is the new message's id, which bridge_update_reply takes as messageId to edit
        // that message.
        return json(TRY(manager->send_reply(unicode::trim_unicode(a.string("platform")), unicode::trim_unicode(a.string("chatId")), unicode::trim_unicode(a.string("text")))));
    });
    registry.bind("bridge_update_reply", [manager](CommandArgs const& a) -> Result<json> {
        TRY(manager->update_reply(unicode::trim_unicode(a.string("platform")), unicode::trim_unicode(a.string("messageId")), unicode::trim_unicode(a.string("text"))));
        return json(nullptr);
    });
}

} // namespace caldora
