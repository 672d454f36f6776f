// Per-chunk overhead of the streaming chat proxy: the time from the server's write of a small
// event-stream fragment to the emitted "ai-chat-completion-stream" event, against a plain libcurl
// read of the same stream over the same TLS connection setup. Each fragment is written only after
// the previous one was received, so every fragment is one network read.
//
//   caldora_ai_stream_bench [chunks]   (default 10000)

#include "ai/chat_proxy.hpp"
#include "support/test_env.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

using namespace caldora;
using Clock = std::chrono::steady_clock;

namespace {

// The server certificate is issued for this name and both readers connect under it, while a
// connect-to route leads them to the loopback port.
constexpr char const* host = "api.moonshot.test";

// Counts received fragments and lets the server write the next one.
struct Gate {
    // Guards received and arrivals, which the reading side updates while the server thread waits
    // on the count.
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t received = 0;
    std::vector<Clock::time_point> arrivals;

    // The time is taken before the lock, so waiting for the mutex does not add to the measured
    // latency.
    void arrived()
    {
        auto const now = Clock::now();
        std::lock_guard lock(mutex);
        arrivals.push_back(now);
        ++received;
        cv.notify_all();
    }
    // Waits for a total, not for a single signal, so an arrival that came before the call still
    // counts. False after 30 seconds lets the server end the stream instead of hanging.
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return received >= count; });
    }
};

// Serves one TLS connection on its own thread and notes the time of each fragment write. The Gate
// is held by reference and must outlive the server, so the run functions declare it first.
class StreamServer {
public:
    // Port 0 lets the system choose a free port, which port() then reports to the client side.
    StreamServer(std::size_t chunks, Gate& gate)
        : m_chunks(chunks), m_gate(gate), m_tls(boost::asio::ssl::context::tls_server),
          m_acceptor(m_io, { boost::asio::ip::make_address("127.0.0.1"), 0 })
    {
        m_tls.use_certificate_chain_file(test::test_cert_for_host(host).string());
        m_tls.use_private_key_file(test::test_ca().server_key.string(), boost::asio::ssl::context::pem);
        // The clock is read before push_back stores the value, so a reallocation there would be
        // charged to that fragment.
        m_writes.reserve(chunks);
        // Started last in the constructor body, when all members exist; m_writes is declared after
        // the thread but is already built by now.
        m_thread = std::thread([this] { serve(); });
    }
    // Waits for serve() to return, as the thread uses the members and the gate until then.
    ~StreamServer() { m_thread.join(); }
    int port() const { return m_acceptor.local_endpoint().port(); }
    std::vector<Clock::time_point> const& writes() const { return m_writes; }

private:
    void serve()
    {
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(m_io, m_tls);
        m_acceptor.accept(stream.next_layer());
        // Turns off Nagle's algorithm, so a small fragment is not held back to be merged with
        // later data.
        stream.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        stream.handshake(boost::asio::ssl::stream_base::server);
        boost::asio::streambuf buffer;
        boost::asio::read_until(stream, buffer, "\r\n\r\n");
        std::string head(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
        // The offset 16 is the length of "Content-Length: ", and stoul stops at the line end.
        // Without the header the body is taken as empty.
        auto const at = head.find("Content-Length: ");
        std::size_t const length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        // read_until may fetch more than the head, so body bytes already buffered are subtracted.
        // A 2-byte body that came with the head leaves nothing to read.
        std::size_t const have = buffer.size() - (head.find("\r\n\r\n") + 4);
        if (length > have)
            boost::asio::read(stream, buffer, boost::asio::transfer_exactly(length - have));
        boost::asio::write(stream, boost::asio::buffer(std::string(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")));
        for (std::size_t i = 0; i < m_chunks; ++i) {
            std::string const data = "data: {\"i\":" + std::to_string(i) + "}\n\n";
            std::ostringstream frame;
            // Chunked encoding needs the size in hex. For i = 0 the data is 15 bytes and the size
            // line is "f"; for i = 10 it is 16 bytes and the line is "10".
            frame << std::hex << data.size() << "\r\n" << data << "\r\n";
            std::string const bytes = frame.str();
            // Taken before the write, so the server's encryption and send time are part of the
            // latency for both readers.
            m_writes.push_back(Clock::now());
            boost::asio::write(stream, boost::asio::buffer(bytes));
            // Holds back fragment i + 1 until i + 1 arrivals are counted, which keeps fragments
            // from being merged into one read.
            if (!m_gate.wait_for(i + 1)) {
                std::fprintf(stderr, "fragment %zu never arrived\n", i);
                break;
            }
        }
        // The zero-size chunk ends the body, also after an early break, so the client sees a
        // complete response.
        boost::asio::write(stream, boost::asio::buffer(std::string("0\r\n\r\n")));
        // The client may close first, so an error in the TLS shutdown has no bearing on the
        // measurement.
        boost::system::error_code ignored;
        stream.shutdown(ignored);
    }

    std::size_t m_chunks;
    Gate& m_gate;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_tls;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::vector<Clock::time_point> m_writes;
};

class GateSink final : public EventSink {
public:
    explicit GateSink(Gate& gate) : m_gate(gate) { }
    void emit(std::string const&, json const& payload) override
    {
        // Only chunk events are counted: another kind would shift the pairing of writes and
        // arrivals and release the server too early.
        if (payload["kind"] == "chunk")
            m_gate.arrived();
    }

private:
    Gate& m_gate;
};

using Latencies = std::vector<double>;

// Pairs the i-th write with the i-th arrival and appends the difference in microseconds. If a run
// broke off, the unpaired tail is ignored.
void collect(Latencies& into, std::vector<Clock::time_point> const& writes, std::vector<Clock::time_point> const& arrivals)
{
    for (std::size_t i = 0; i < std::min(writes.size(), arrivals.size()); ++i)
        into.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - writes[i]).count());
}

// Works on a copy because nth_element reorders its input. With an even count it returns the upper
// middle value: 1, 2, 3, 4 gives 3.
double median(Latencies latencies)
{
    if (latencies.empty())
        return 0;
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    return latencies[latencies.size() / 2];
}

void run_proxy(std::size_t chunks, Latencies& into)
{
    Gate gate;
    StreamServer server(chunks, gate);
    // The server must exist before this, as its port goes into the route. The endpoint entry
    // points "ai.moonshot" at the test host.
    test::TestEnv env(json { { "endpoints", { { "ai.moonshot", std::string("https://") + host } } },
        { "connectTo", { std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port()) } } });
    GateSink sink(gate);
    ChatCall call { "bench", std::string("https://") + host + "/v1/chat/completions", "key", "KIMI", json { { "model", "m" } } };
    auto result = ai_chat_completion_stream(sink, call);
    if (!result.ok())
        std::fprintf(stderr, "proxy failed: %s\n", result.error().c_str());
    collect(into, server.writes(), gate.arrivals);
}

// Has to return the full byte count, since libcurl treats any other number as a write error and
// aborts the transfer.
std::size_t plain_write(char* data, std::size_t size, std::size_t count, void* user)
{
    (void)data;
    static_cast<Gate*>(user)->arrived();
    return size * count;
}

void run_plain(std::size_t chunks, Latencies& into)
{
    Gate gate;
    StreamServer server(chunks, gate);
    CURL* curl = curl_easy_init();
    std::string const route = std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port());
    curl_slist* connect_to = curl_slist_append(nullptr, route.c_str());
    std::string const url = std::string("https://") + host + "/v1/chat/completions";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Changes only where the connection goes; the URL's host name is still used for the
    // certificate check. The list is not copied and may be freed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_CAINFO, test::test_ca().ca_cert.c_str());
    // Setting a body makes this a POST with a Content-Length of 2, which the server reads before
    // it answers.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, plain_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &gate);
    CURLcode const code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        std::fprintf(stderr, "plain read failed: %s\n", curl_easy_strerror(code));
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(curl);
    collect(into, server.writes(), gate.arrivals);
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t const chunks = argc > 1 ? std::stoul(argv[1]) : 10000;
    // Called before the first server thread starts, as global setup belongs ahead of other
    // threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Alternate the two readers over several rounds so both see the same machine load.
    Latencies proxy_latencies, plain_latencies;
    // The rounds add to the same two vectors, so by default each median is taken over up to 4 x
    // 10000 = 40000 samples.
    for (int round = 0; round < 4; ++round) {
        run_plain(chunks, plain_latencies);
        run_proxy(chunks, proxy_latencies);
    }
    double const proxy = median(proxy_latencies);
    double const plain = median(plain_latencies);
    std::printf("chunks per run: %zu, 4 runs each\n", chunks);
    std::printf("median write-to-event, proxy: %.1f us\n", proxy);
    std::printf("median write-to-read, plain libcurl: %.1f us\n", plain);
    // The plain median is 0 when no sample was collected, and the test avoids dividing by it.
    std::printf("ratio proxy / plain: %.2f\n", plain > 0 ? proxy / plain : 0.0);
    return 0;
}
