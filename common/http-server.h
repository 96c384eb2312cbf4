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

// What a route needs of a request, stated once beside the route so that a
// new endpoint cannot miss a check: the server and the policies read these.
enum class RouteMethods { Any, PostOnly };
struct RouteFacts {
    RouteMethods methods = RouteMethods::Any;  // PostOnly: any other method gets 405 "POST required"
    bool jsonBody = false;      // its POST body is a JSON object (the policies check the Content-Type)
    bool changesState = false;  // answering it changes something: joins, leaves, writes, starts, quits
};

// The combinations the route tables use.
inline constexpr RouteFacts kReadOnlyRoute{};
inline constexpr RouteFacts kActionRoute{RouteMethods::Any, false, true};
inline constexpr RouteFacts kPostActionRoute{RouteMethods::PostOnly, false, true};
inline constexpr RouteFacts kPostJsonActionRoute{RouteMethods::PostOnly, true, true};

struct HttpRoute {
    std::string path;  // matched exactly against the request path
    HttpHandler handler;
    RouteFacts facts{};
};

// Rules a server applies to every request, whatever its path.
struct HttpPolicy {
    // Asked before the handler with the facts of the route the path names
    // (a path no route names has kReadOnlyRoute's); a reply given here
    // answers the request and the handler does not run.
    std::function<std::optional<HttpReply>(const HttpRequest&, const RouteFacts&)> admit;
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

// The route whose path is exactly `path`; nullptr when none is.
const HttpRoute* findRoute(const std::vector<HttpRoute>& routes, const std::string& path);

// What the server answers to one parsed request, without any socket: the
// policy's refusal, else 405 when the route takes only POST, else the
// route's handler (the fallback for other paths; an exception becomes a
// plain-text 500); the policy's headers are added to every reply.
HttpReply answerRequest(const std::vector<HttpRoute>& routes, const HttpHandler& fallback, const HttpPolicy& policy,
                        const HttpRequest& request);

}  // namespace corvalink
