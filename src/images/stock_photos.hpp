#pragma once
// Stock-photo search on Unsplash, Pexels and Pixabay, and Unsplash's download tracking. Each
// search is one GET whose JSON answer is returned unchanged.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace caldora {

using OptString = std::optional<std::string>;
using OptCount = std::optional<std::uint64_t>;

struct UnsplashSearch {
    OptString query;
    OptCount page, per_page;
    OptString orientation, color, order_by;
};

struct PexelsSearch {
    OptString query;
    OptCount page, per_page;
    OptString orientation, size, color, locale;
};

struct PixabaySearch {
    OptString query;
    OptCount page, per_page;
    OptString image_type, orientation, category;
    std::optional<bool> safesearch;
    OptString lang, user_api_key;
};

// The request URL of each search (for the tests of the parameter rules as well).
std::string unsplash_search_url(UnsplashSearch const& search);
std::string pexels_search_url(PexelsSearch const& search);
std::string pixabay_search_url(PixabaySearch const& search, std::string const& key);

Result<json> fetch_unsplash(UnsplashSearch const& search);
Result<json> fetch_pexels(PexelsSearch const& search);
Result<json> fetch_pixabay(PixabaySearch const& search);
// Reports one download to Unsplash; null on success.
Result<json> unsplash_track_download(std::string const& download_location);

} // namespace caldora
