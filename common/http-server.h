// A small HTTP/1.1 server on one loopback address. Connections are read and
// written on one I/O thread; every request's handler runs on a thread of its
// own, so handlers run concurrently and a slow one (a file dialog, a process)
// never holds up the others. There are no read, write or idle time limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http-types.h"

namespace corvalink {

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

struct HttpRoute {
    std::string path;  // matched exactly against the request path
    HttpHandler handler;
};

// Rules a server applies to every request, whatever its path.
struct HttpPolicy {
    // Asked before the handler; a reply given here answers the request and
    // the handler does not run.
    std::function<std::optional<HttpReply>(const HttpRequest&)> admit;
    // Added to every reply, the refusals included.
    std::vector<std::pair<std::string, std::string>> replyHeaders;
};

class HttpServer {
public:
    // `routes` in registration order; `fallback` answers every other path.
    HttpServer(std::vector<HttpRoute> routes, HttpHandler fallback, HttpPolicy policy = {});
    ~HttpServer();  // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on address:port (port 0: the system chooses).
    // Returns false with *error set when the address cannot be bound.
    bool listen(const std::string& address, std::uint16_t port, std::string* error);

    // The address actually bound, e.g. "127.0.0.1:27999".
    std::string boundAddress() const;
    std::uint16_t boundPort() const;

    // Starts serving on a background thread. listen() must have succeeded.
    void start();

    // Closes the listener and every open connection and ends the I/O thread.
    // Handlers still running finish on their own threads; their replies are
    // dropped. Idempotent; safe from any thread but a handler's own.
    void stop();

    struct Core;  // the I/O state; defined in http-server.cc

private:
    std::shared_ptr<Core> core_;
};

// Picks the route for a path: the exact match, else the fallback.
const HttpHandler& routeFor(const std::vector<HttpRoute>& routes, const HttpHandler& fallback, const std::string& path);

}  // namespace corvalink
