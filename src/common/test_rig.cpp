/*
 * Reads the test configuration from the file an environment variable names and answers questions
 * about it. test_config fills g_config under g_mutex on first use and hands out a pointer into it,
 * from which test_route and test_resolve work. parse holds the proxy, endpoints and connect
 * targets to test hosts and ends the process when one is not. reload_test_config only empties the
 * cache, so the file is read at the next test_config call, and pointers obtained before must not
 * be used again.
 */
#include "common/test_rig.hpp"

#include "common/text.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace caldora {

namespace {

std::mutex g_mutex;
std::optional<TestConfig> g_config;
// Separate from g_config, so that finding no configuration is remembered as well.
bool g_loaded = false;

[[noreturn]] void die(std::string const& why)
{
    std::fprintf(stderr, "CALDORA_TEST_CONFIG: %s\n", why.c_str());
    std::abort();
}

std::string host_of_origin(std::string const& origin)
{
    auto rest = origin.substr(origin.find("://") == std::string::npos ? 0 : origin.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // An IPv6 address contains colons itself, so the closing bracket ends it, not the first colon.
    if (!rest.empty() && rest[0] == '[')
        return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

TestConfig parse(std::string const& path)
{
    std::ifstream in(path);
    if (!in)
        die("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    json doc;
    try {
        doc = json::parse(ss.str());
    } catch (std::exception const& e) {
        die(std::string("not JSON: ") + e.what());
    }
    TestConfig config;
    if (doc.contains("endpoints"))
        config.endpoints = doc["endpoints"];
    if (doc.contains("lists"))
        config.lists = doc["lists"];
    if (doc.contains("settings"))
        config.settings = doc["settings"];
    // A caFile, proxy or timeScale of the wrong type is passed over and the default stays.
    if (doc.contains("caFile") && doc["caFile"].is_string())
        config.ca_file = doc["caFile"].get<std::string>();
    if (doc.contains("proxy") && doc["proxy"].is_string()) {
        config.proxy = doc["proxy"].get<std::string>();
        if (!is_test_host(host_of_origin(*config.proxy)))
            die("proxy " + *config.proxy + " is not a loopback, localhost or .test origin");
    }
    if (doc.contains("timeScale") && doc["timeScale"].is_number())
        config.time_scale = doc["timeScale"].get<double>();
    if (doc.contains("resolve")) {
        for (auto const& [host, addrs] : doc["resolve"].items())
            config.resolve[to_lower_ascii(host)] = addrs.get<std::vector<std::string>>();
    }
    if (doc.contains("connectTo")) {
        for (auto const& entry : doc["connectTo"]) {
            auto parts = split(entry.get<std::string>(), ':');
            if (parts.size() != 4)
                die("connectTo entries are host:port:target:port");
            config.connect_to.push_back({ to_lower_ascii(parts[0]), std::stoi(parts[1]), parts[2], std::stoi(parts[3]) });
        }
    }
    // An endpoint that is not a string ends the process just as an outside host does.
    for (auto const& [key, origin] : config.endpoints.items()) {
        if (!origin.is_string() || !is_test_host(host_of_origin(origin.get<std::string>())))
            die("endpoint " + key + " is not a loopback, localhost or .test origin");
    }
    for (auto const& route : config.connect_to) {
        if (!is_test_host(route.target_host))
            die("connectTo target " + route.target_host + " is not loopback");
    }
    return config;
}

} // namespace

TestConfig const* test_config()
{
    std::lock_guard lock(g_mutex);
    if (!g_loaded) {
        g_loaded = true;
        // An unset variable and an empty one both mean that there is no rig.
        if (char const* path = std::getenv("CALDORA_TEST_CONFIG"); path && *path)
            g_config = parse(path);
    }
    return g_config ? &*g_config : nullptr;
}

void reload_test_config()
{
    std::lock_guard lock(g_mutex);
    g_loaded = false;
    g_config.reset();
}

bool is_test_host(std::string_view host_in)
{
    auto host = to_lower_ascii(host_in);
    if (!host.empty() && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The dot is part of the suffix, so a.test passes while contest does not.
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".test") || host == "test")
        return true;
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(host, ec);
    return !ec && addr.is_loopback();
}

std::optional<ConnectRoute> test_route(std::string_view host, int port)
{
    auto const* config = test_config();
    if (!config)
        return std::nullopt;
    auto const h = to_lower_ascii(host);
    for (auto const& route : config->connect_to) {
        // Both host and port must match, and the first such entry wins. parse has already lowered
        // route.host, so a plain comparison is enough.
        if (route.host == h && route.port == port)
            return route;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> test_resolve(std::string_view host)
{
    auto const* config = test_config();
    if (!config)
        return std::nullopt;
    auto it = config->resolve.find(to_lower_ascii(host));
    if (it == config->resolve.end())
        return std::nullopt;
    // A host listed with an empty array gives an empty list, which differs from nullopt.
    return it->second;
}

} // namespace caldora
