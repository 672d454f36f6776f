/*
 * Runs a small HTTP/1.1 server on a loopback port, with or without TLS, that can also misbehave on
 * request. One thread accepts connections and starts another for each; that thread reads a
 * request, records it, looks up a handler, writes the response and repeats while the connection
 * may stay open. Routes, records, sockets and threads are shared under one mutex, which is not
 * held while a handler runs. Shutting down depends on order: the accept thread ends first, then
 * the sockets are shut down, then their threads are joined. A gate lets a test hold a handler at a
 * known point.
 */
#include "support/fake_server.hpp"

#include "common/http_client.hpp"
#include "common/text.hpp"
#include "support/test_env.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace caldora::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one both give an empty string.
std::string FakeRequest::header(std::string_view name) const
{
    for (auto const& [k, v] : headers) {
        if (iequals(k, name))
            return v;
    }
    return {};
}

// The type is written with its namespace because json alone would name this member function here.
caldora::json FakeRequest::json() const { return caldora::json::parse(body); }

namespace {

// Decodes the form style used in queries: "a%20b+c" becomes "a b c". A percent sign with fewer
// than two characters after it is kept as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
            // Together with the loop's own step this passes the whole three-character escape.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// Splits before decoding, so an encoded separator stays part of its value: "q=a%26b" gives "a&b".
// The first match wins, and a name without an equals sign gives an empty string, just like an
// absent one.
std::string FakeRequest::query_param(std::string_view name) const
{
    for (auto const& pair : split(query, '&')) {
        auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    return {};
}

FakeResponse FakeResponse::json(caldora::json const& body, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers = { { "Content-Type", "application/json" } };
    r.body = body.dump();
    return r;
}

FakeResponse FakeResponse::text(std::string body, std::string content_type, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers = { { "Content-Type", std::move(content_type) } };
    r.body = std::move(body);
    return r;
}

// The body stays empty, which is sent as Content-Length: 0, so the client can use the same
// connection for its next request.
FakeResponse FakeResponse::redirect(std::string location, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers = { { "Location", std::move(location) } };
    return r;
}

// State shared by the accept thread, the connection threads and the test's own thread. It lives
// behind a pointer whose address the threads keep, so they must be joined before it is destroyed.
struct FakeServer::Impl {
    Options options;
    // Declared before the acceptor and the sockets, which are built on it and have to be destroyed
    // before it. The calls on them are blocking ones, so no thread runs this context.
    asio::io_context io;
    tcp::acceptor acceptor { io };
    std::optional<asio::ssl::context> tls;
    std::thread accept_thread;
    std::atomic<bool> stopping { false };

    // Guards routes, fallback_handler, recorded, connections and sockets. The stopping flag is
    // atomic instead, as the accept loop reads it without the lock.
    mutable std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, FakeHandler>> routes;
    FakeHandler fallback_handler = [](FakeRequest const&) { return FakeResponse::text("not found", "text/plain", 404); };
    std::vector<FakeRequest> recorded;
    std::vector<std::thread> connections;
    // Shared with the connection threads, so the destructor can shut down a socket that a thread
    // is still blocked on.
    std::vector<std::shared_ptr<tcp::socket>> sockets;

    // Searches from the newest route back, so a later on() overrides an earlier one for the same
    // path. The path must match exactly and excludes the query. The handler is returned as a copy,
    // so it can run, or hang, without holding the mutex.
    FakeHandler route(FakeRequest const& request)
    {
        std::lock_guard lock(mutex);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            auto const& [method, path, handler] = *it;
            if ((method == "*" || method == request.method) && path == request.path)
                return handler;
        }
        return fallback_handler;
    }

    // Returns false when the connection ends or fails before a whole request has arrived. The
    // buffer belongs to the caller and lives as long as the connection, because one read may bring
    // in bytes beyond the current part.
    template<class Stream>
    bool read_request(Stream& stream, asio::streambuf& buffer, FakeRequest& request)
    {
        boost::system::error_code ec;
        asio::read_until(stream, buffer, "\r\n\r\n", ec);
        if (ec)
            return false;
        // read_until may have fetched more than the header, so the text is cut at the blank line
        // and only that much is consumed; the rest is the start of the body.
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + buffer.size());
        auto end = head.find("\r\n\r\n");
        head.resize(end);
        buffer.consume(end + 4);
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        // getline stops at the line feed and leaves the carriage return behind.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream first(line);
        first >> request.method >> request.target;
        auto q = request.target.find('?');
        // For "/a?x=1" the path is "/a" and the query "x=1"; without a question mark substr takes
        // the whole target.
        request.path = request.target.substr(0, q);
        request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Only the first colon separates, so "Host: a:80" keeps its port in the value.
            auto colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        // Uses up buffered bytes first and reads just the shortfall: with 4 of 10 bytes present it
        // asks for 6. An early end of the connection gives no value.
        auto read_exact = [&](std::size_t n) -> std::optional<std::string> {
            if (buffer.size() < n)
                asio::read(stream, buffer, asio::transfer_exactly(n - buffer.size()), ec);
            if (ec && buffer.size() < n)
                return std::nullopt;
            std::string data(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
            buffer.consume(n);
            return data;
        };
        if (iequals(request.header("Transfer-Encoding"), "chunked")) {
            for (;;) {
                asio::read_until(stream, buffer, "\r\n", ec);
                if (ec)
                    return false;
                std::string size_line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + buffer.size());
                auto crlf = size_line.find("\r\n");
                // The size is hexadecimal and parsing stops at the first other character, so
                // "1a;x=y" means 26 bytes.
                auto size = std::strtoul(size_line.substr(0, crlf).c_str(), nullptr, 16);
                buffer.consume(crlf + 2);
                // Two bytes more than the size, to take the line end after the data as well: for
                // "5\r\nhello\r\n" it reads 7 and keeps 5. For the final chunk of size 0 those two
                // bytes are the closing blank line.
                auto data = read_exact(size + 2);
                if (!data)
                    return false;
                if (size == 0)
                    break;
                request.body += data->substr(0, size);
            }
        } else if (auto length = request.header("Content-Length"); !length.empty()) {
            auto data = read_exact(std::stoul(length));
            if (!data)
                return false;
            request.body = std::move(*data);
        }
        return true;
    }

    // Returns whether the connection can carry another request; false makes the caller close it.
    template<class Stream>
    bool write_response(Stream& stream, FakeResponse const& response)
    {
        boost::system::error_code ec;
        if (response.drop == FakeResponse::Drop::Reset) {
            // Lingering for zero seconds makes the close send a TCP reset instead of an orderly
            // end. Working on the lowest layer skips the TLS goodbye as well.
            stream.lowest_layer().set_option(tcp::socket::linger(true, 0), ec);
            stream.lowest_layer().close(ec);
            return false;
        }
        if (response.drop == FakeResponse::Drop::Close) {
            // An orderly TCP end without a single byte of response, also below TLS.
            stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
            return false;
        }
        // Holds back the whole response, status line included; pauses between parts of a body
        // belong to the chunks.
        if (response.delay.count() > 0)
            std::this_thread::sleep_for(response.delay);
        std::string reason = response.reason.empty() ? std::string(standard_reason(response.status)) : response.reason;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
        for (auto const& [k, v] : response.headers)
            head += k + ": " + v + "\r\n";
        bool keep_alive = true;
        if (!response.chunks.empty()) {
            if (response.chunked_encoding) {
                head += "Transfer-Encoding: chunked\r\n";
            } else {
                // With neither a length nor chunked framing, the end of the connection is what
                // marks the end of the body.
                head += "Connection: close\r\n";
                keep_alive = false;
            }
        } else {
            // The full length is announced even when only half will be sent: of 10 bytes the
            // client is promised 10 and receives 5 before the connection closes.
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            if (response.close_mid_body) {
                head += "Connection: close\r\n";
                keep_alive = false;
            }
        }
        head += "\r\n";
        asio::write(stream, asio::buffer(head), ec);
        if (ec)
            return false;
        if (!response.chunks.empty()) {
            for (auto const& chunk : response.chunks) {
                // Each chunk is written on its own after its pause, so the client can receive the
                // earlier ones while later ones are still due.
                if (chunk.delay_before.count() > 0)
                    std::this_thread::sleep_for(chunk.delay_before);
                std::string data = chunk.data;
                if (response.chunked_encoding) {
                    std::ostringstream size;
                    size << std::hex << data.size();
                    // Framed as size in hexadecimal, line end, data, line end: 26 bytes are
                    // preceded by "1a".
                    data = size.str() + "\r\n" + data + "\r\n";
                }
                asio::write(stream, asio::buffer(data), ec);
                if (ec)
                    return false;
            }
            if (response.chunked_encoding)
                asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
        } else if (response.close_mid_body) {
            asio::write(stream, asio::buffer(response.body.substr(0, response.body.size() / 2)), ec);
            return false;
        } else {
            asio::write(stream, asio::buffer(response.body), ec);
        }
        return keep_alive && !ec;
    }

    // Serves requests on one connection until a read fails, a response rules out reuse, or the
    // client asks to close.
    template<class Stream>
    void serve(Stream& stream)
    {
        asio::streambuf buffer;
        for (;;) {
            FakeRequest request;
            if (!read_request(stream, buffer, request))
                return;
            {
                std::lock_guard lock(mutex);
                // Recorded before the handler runs, so a test can see a request whose answer is
                // still being held back.
                recorded.push_back(request);
            }
            auto handler = route(request);
            FakeResponse response = handler(request);
            if (!write_response(stream, response))
                return;
            if (iequals(request.header("Connection"), "close"))
                return;
        }
    }

    void handle(std::shared_ptr<tcp::socket> socket)
    {
        if (tls) {
            // Wraps the socket by reference, so the shared pointer still owns it and the
            // destructor can reach it during TLS traffic.
            asio::ssl::stream<tcp::socket&> stream(*socket, *tls);
            boost::system::error_code ec;
            stream.handshake(asio::ssl::stream_base::server, ec);
            // A client that rejects the certificate ends here, before any request is recorded.
            if (ec)
                return;
            serve(stream);
            stream.shutdown(ec);
        } else {
            serve(*socket);
        }
        boost::system::error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
    }

    void accept_loop()
    {
        while (!stopping) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            // Checked again after accept, because the connection that wakes this call during
            // shutdown must not get a thread.
            if (ec || stopping)
                return;
            std::lock_guard lock(mutex);
            sockets.push_back(socket);
            connections.emplace_back([this, socket] { handle(socket); });
        }
    }
};

// Called from a handler: reports its arrival, then waits without holding the lock. True means the
// gate was opened, false that the cap ran out first. An opened gate stays open, so later calls
// return at once.
bool FakeGate::hang(std::chrono::seconds cap)
{
    std::unique_lock lock(m_mutex);
    ++m_reached;
    m_changed.notify_all();
    return m_changed.wait_for(lock, cap, [this] { return m_open; });
}

// Counts arrivals since the gate was made, including those that have already left.
void FakeGate::wait_until_reached(int count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_reached >= count; });
}

void FakeGate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

FakeServer::FakeServer() : FakeServer(Options {}) { }

FakeServer::FakeServer(Options options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = options;
    if (options.tls) {
        auto const& ca = test_ca();
        m_impl->tls.emplace(asio::ssl::context::tls_server);
        m_impl->tls->use_certificate_chain_file(ca.server_cert.string());
        m_impl->tls->use_private_key_file(ca.server_key.string(), asio::ssl::context::pem);
        // Answer every name the client asks for with a certificate made for it by the test CA.
        SSL_CTX_set_tlsext_servername_callback(m_impl->tls->native_handle(), +[](SSL* ssl, int*, void*) -> int {
            // Null when the client sends no server name, as when it connects to a bare IP address;
            // the certificate loaded above is then used.
            char const* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            if (!name || !*name)
                return SSL_TLSEXT_ERR_OK;
            // An exception must not pass through OpenSSL's C code. If no certificate can be made,
            // the handshake goes on with the default one.
            try {
                auto cert = test_cert_for_host(name);
                // Only the certificate is exchanged, so it has to belong to the private key loaded
                // for the context.
                SSL_use_certificate_file(ssl, cert.c_str(), SSL_FILETYPE_PEM);
            } catch (...) {
            }
            return SSL_TLSEXT_ERR_OK;
        });
    }
    // Port 0 lets the system choose a free one, so several servers can run side by side.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    // Listening starts before the thread does, so port() is valid and clients can connect as soon
    // as the constructor returns.
    m_impl->acceptor.listen();
    m_impl->accept_thread = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

FakeServer::~FakeServer()
{
    // Set before the waking connection is made, so the accept loop sees it when it returns.
    m_impl->stopping = true;
    boost::system::error_code ec;
    m_impl->acceptor.cancel(ec);
    // Wake the blocking accept with a connection of our own.
    {
        tcp::socket poke(m_impl->io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())), ec);
    }
    if (m_impl->accept_thread.joinable())
        m_impl->accept_thread.join();
    // Closed only after the join, since port() needs an open acceptor to find the address for the
    // waking connection.
    m_impl->acceptor.close(ec);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& s : m_impl->sockets) {
            // Ends reads and writes that connection threads are blocked in. A thread inside a
            // handler or a delay finishes that first.
            s->shutdown(tcp::socket::shutdown_both, ec);
        }
        // Moved out so that joining happens without the mutex; the threads take it to record and
        // route requests and would otherwise wait forever.
        threads.swap(m_impl->connections);
    }
    for (auto& t : threads) {
        if (t.joinable())
            t.join();
    }
}

void FakeServer::on(std::string method, std::string path, FakeHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.emplace_back(std::move(method), std::move(path), std::move(handler));
}

void FakeServer::fallback(FakeHandler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->fallback_handler = std::move(handler);
}

int FakeServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string FakeServer::origin() const
{
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string FakeServer::route_for(std::string const& host, int host_port) const
{
    if (host_port == 0)
        host_port = m_impl->tls ? 443 : 80;
    return host + ":" + std::to_string(host_port) + ":127.0.0.1:" + std::to_string(port());
}

// Returns a copy, so the caller can go through it while more requests arrive.
std::vector<FakeRequest> FakeServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::size_t FakeServer::request_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded.size();
}

// Forgets the requests only; routes and open connections remain, and a request read afterwards is
// recorded as usual.
void FakeServer::clear_requests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

} // namespace caldora::test
