// An article published end to end through the test driver, against a fake WeChat API: token,
// cover material, body image, draft, a fresh token, submit, and polling until published.
#include "support/fake_server.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace caldora;
using test::FakeResponse;
using test::FakeServer;

namespace {

// One call through caldora-invoke; the answer line's "ok" value, or the message of "err".
Result<json> invoke(std::string const& command, json args)
{
    // One command line goes in under id 1, and the loop below looks for the answer line with the
    // same id, passing over other lines.
    auto lines = test::invoke_lines({ json { { "id", 1 }, { "cmd", command }, { "args", std::move(args) } } });
    for (auto const& line : lines) {
        if (line.value("id", 0) != 1)
            continue;
        if (line.contains("ok"))
            return line["ok"];
        // An answer with neither "ok" nor a message still becomes a failure with some text, so a
        // failed assertion has something to print.
        return fail(line.value("err", std::string("<no message>")));
    }
    return fail("no answer line");
}

} // namespace

TEST(PublishFlow, DraftSubmitAndPoll)
{
    FakeServer wechat({ .tls = true });
    std::atomic<int> tokens = 0;
    std::atomic<int> polls = 0;
    wechat.on("POST", "/cgi-bin/stable_token", [&](auto const&) {
        // Each call gets a new number, so TOKEN-1 and TOKEN-2 show later which of the two token
        // requests a command's token came from.
        return FakeResponse::json({ { "access_token", "TOKEN-" + std::to_string(++tokens) }, { "expires_in", 7200 } });
    });
    wechat.on("POST", "/cgi-bin/material/add_material", [](auto const&) {
        return FakeResponse::json({ { "media_id", "COVER" }, { "url", "http://mmbiz.test/cover" } });
    });
    wechat.on("POST", "/cgi-bin/media/uploadimg", [](auto const&) { return FakeResponse::json({ { "url", "http://mmbiz.test/body" } }); });
    wechat.on("POST", "/cgi-bin/draft/add", [](auto const&) { return FakeResponse::json({ { "media_id", "DRAFT" } }); });
    wechat.on("POST", "/cgi-bin/freepublish/submit", [](auto const&) {
        // The id is a number here but a string in the status answer, so the test has to convert it
        // between submit and polling.
        return FakeResponse::json({ { "errcode", 0 }, { "errmsg", "ok" }, { "publish_id", 2247483647u } });
    });
    wechat.on("POST", "/cgi-bin/freepublish/get", [&](auto const&) {
        // The first poll makes the counter 1 and reports status 1; the second makes it 2 and
        // reports 0 with the article's address.
        bool const done = ++polls >= 2;
        json answer = { { "publish_id", "2247483647" }, { "publish_status", done ? 0 : 1 } };
        if (done)
            answer["article_detail"] = { { "count", 1 }, { "item", { { { "idx", 1 }, { "article_url", "https://mp.test/s/article" } } } } };
        return FakeResponse::json(answer);
    });
    // The API origin uses a test name and connectTo routes that name to the fake server, so the
    // commands build ordinary HTTPS addresses.
    test::TestEnv env({ { "endpoints", { { "wechat.api", "https://api.weixin.test" } } }, { "connectTo", { wechat.route_for("api.weixin.test") } } });

    auto token = invoke("mp_get_access_token", { { "appId", "wxappid" }, { "appSecret", "secret" } });
    ASSERT_TRUE(token.ok()) << token.error();
    // A fatal assertion, because every step up to the draft uses this token.
    ASSERT_EQ(token.value(), "TOKEN-1");

    auto cover = invoke("mp_upload_material", { { "accessToken", token.value() }, { "fileBytes", { 0x89, 0x50, 0x4E, 0x47 } },
                                                  { "fileName", "cover.png" }, { "mimeType", "image/png" } });
    ASSERT_TRUE(cover.ok()) << cover.error();
    // Three bytes, image/jpeg and saveToMaterial false together select the body image endpoint;
    // changing any of them could move the request to add_material.
    auto image = invoke("mp_upload_image", { { "accessToken", token.value() }, { "fileBytes", { 0xFF, 0xD8, 0xFF } },
                                               { "fileName", "body.jpg" }, { "mimeType", "image/jpeg" }, { "saveToMaterial", false } });
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image.value(), "https://mmbiz.test/body");

    json article = { { "article_type", "news" }, { "title", "标题" }, { "content", "<p><img src=\"" + image.value().get<std::string>() + "\"></p>" },
        { "thumb_media_id", cover.value()["media_id"] }, { "need_open_comment", 0 }, { "only_fans_can_comment", 0 } };
    // The outer "articles" is the command's argument; its value is the whole request body, which
    // has an "articles" array of its own.
    auto draft = invoke("mp_add_draft", { { "accessToken", token.value() }, { "articles", { { "articles", { article } } } } });
    ASSERT_TRUE(draft.ok()) << draft.error();
    ASSERT_EQ(draft.value()["media_id"], "DRAFT");

    // Submit and polling use this second token, while the draft was made with the first.
    auto fresh = invoke("mp_get_access_token", { { "appId", "wxappid" }, { "appSecret", "secret" } });
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    auto submitted = invoke("mp_freepublish_submit", { { "accessToken", fresh.value() }, { "mediaId", draft.value()["media_id"] } });
    ASSERT_TRUE(submitted.ok()) << submitted.error();
    // 2147483647 becomes the text "2147483647", the form mp_freepublish_get takes.
    std::string const publish_id = std::to_string(submitted.value()["publish_id"].get<std::uint64_t>());

    json state;
    // The limit of five keeps a status stuck at 1 from looping for ever; the fake needs only two
    // rounds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto polled = invoke("mp_freepublish_get", { { "accessToken", fresh.value() }, { "publishId", publish_id } });
        ASSERT_TRUE(polled.ok()) << polled.error();
        state = polled.value();
        if (state["publish_status"] != 1)
            break;
    }
    EXPECT_EQ(state["publish_status"], 0);
    EXPECT_EQ(state["article_detail"]["item"][0]["article_url"], "https://mp.test/s/article");
    EXPECT_EQ(polls.load(), 2);

    // What WeChat received, in order.
    std::vector<std::string> expected = { "/cgi-bin/stable_token", "/cgi-bin/material/add_material", "/cgi-bin/media/uploadimg",
        "/cgi-bin/draft/add", "/cgi-bin/stable_token", "/cgi-bin/freepublish/submit", "/cgi-bin/freepublish/get", "/cgi-bin/freepublish/get" };
    auto requests = wechat.requests();
    // Fatal, because the loop and the checks below index into requests.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(requests[i].path, expected[i]);
    // Index 3 is the draft and index 5 the submit, so these lines tie each token to the step that
    // must carry it.
    EXPECT_EQ(requests[3].query, "access_token=TOKEN-1");
    EXPECT_EQ(requests[3].json()["articles"][0]["thumb_media_id"], "COVER");
    EXPECT_EQ(requests[5].query, "access_token=TOKEN-2");
    EXPECT_EQ(requests[5].body, R"({"media_id":"DRAFT"})");
    // The id must arrive quoted, as a JSON string, although submit returned a number.
    EXPECT_EQ(requests[7].body, R"({"publish_id":"2247483647"})");
}
