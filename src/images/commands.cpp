/*
 * Exposes stock photo searches, image downloads and image API relays as commands, with stateless
 * handlers that unpack named arguments and return the called function's result directly.
 */
#include "images/commands.hpp"

#include "images/image_download.hpp"
#include "images/image_relays.hpp"
#include "images/stock_photos.hpp"

namespace caldora {

void register_images_commands(CommandRegistry& registry)
{
    registry.bind("fetch_unsplash", [](CommandArgs const& a) {
        // The search struct is filled by position, so the arguments must follow its field order.
        // Swapping two optional strings, such as orientation and color, would still compile and
        // send the wrong filter.
        return fetch_unsplash(UnsplashSearch { a.opt_string("query"), a.opt_u64("page"), a.opt_u64("perPage"),
            a.opt_string("orientation"), a.opt_string("color"), a.opt_string("orderBy") });
    });
    registry.bind("fetch_pexels", [](CommandArgs const& a) {
        // Here size sits between orientation and color, so the list from the previous handler
        // can't be copied over.
        return fetch_pexels(PexelsSearch { a.opt_string("query"), a.opt_u64("page"), a.opt_u64("perPage"),
            a.opt_string("orientation"), a.opt_string("size"), a.opt_string("color"), a.opt_string("locale") });
    });
    registry.bind("fetch_pixabay", [](CommandArgs const& a) {
        return fetch_pixabay(PixabaySearch { a.opt_string("query"), a.opt_u64("page"), a.opt_u64("perPage"),
            a.opt_string("imageType"), a.opt_string("orientation"), a.opt_string("category"), a.opt_boolean("safesearch"),
            a.opt_string("lang"), a.opt_string("userApiKey") });
    });
    registry.bind("unsplash_track_download", [](CommandArgs const& a) {
        return unsplash_track_download(a.string("downloadLocation"));
    });
    registry.bind("http_get_image_bytes", [](CommandArgs const& a) {
        return http_get_image_bytes(a.string("url"));
    });
    registry.bind("openai_image_api_request", [](CommandArgs const& a) {
        // The key arrives with the call; nothing is stored in this handler.
        return openai_image_api_request(a.string("url"), a.string("apiKey"), a.value("body"));
    });
    registry.bind("kling_image_api_request", [](CommandArgs const& a) {
        // Unlike the handler above, this one takes the HTTP method from the caller and reads the
        // body as optional, so a request can go without one.
        return kling_image_api_request(a.string("url"), a.string("token"), a.string("method"), a.opt_value("body"));
    });
}

} // namespace caldora
