// A small HTTP/1.1 server on one loopback address. A thread of its own
// accepts connections; a few I/O threads, each with its own connections,
// read requests and run their handlers in place: no hand-over between
// threads on the way, so a request costs little more than its reads and
// writes. Handlers that may wait long (a file dialog, a process) run in a
// bounded lane of their own (common/long-handler-lane.h) and never hold up
// an I/O thread; beyond that lane a request gets 503 at once. Any local
// program can connect, so every resource a client can tie up is bounded:
// connections (the oldest waiting one makes room for a new one), the time
// to send a request or to stay idle between two, threads.
#pragma once

#include <chrono>
#include <cstddef>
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
    bool waitsLong = false;     // its handler may wait long (a dialog, a download, a process): its own lane
};

// The same facts for a handler that may wait long.
constexpr RouteFacts waitsLong(RouteFacts facts) {
    facts.waitsLong = true;
    return facts;
}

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

struct HttpServerLimits {
    // Open connections; at the cap a new one closes the connection that has
    // waited longest for its next request, or is itself closed when every
    // one is busy.
    std::size_t maxConnections = 128;
    // To send a whole request, and to stay idle between two on a kept-alive
    // connection (the page asks every 2.5 s); then the connection closes.
    std::chrono::milliseconds requestTimeout{10000};
    // Threads that read, answer and write; each also runs the handlers of
    // its connections' requests, except those that may wait long. One more
    // thread accepts the connections.
    std::size_t ioThreads = 4;
    // Handlers that may wait long, running at once.
    std::size_t longRunning = 8;
};

class HttpServer {
public:
    // `routes` in registration order; `fallback` answers every other path.
    HttpServer(std::vector<HttpRoute> routes, HttpHandler fallback, HttpPolicy policy = {},
               HttpServerLimits limits = {});
    ~HttpServer();  // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on address:port (port 0: the system chooses).
    // Returns false with *error set when the address cannot be bound.
    bool listen(const std::string& address, std::uint16_t port, std::string* error);

    // The address actually bound, e.g. "127.0.0.1:27999".
    std::string boundAddress() const;
    std::uint16_t boundPort() const;

    // Starts serving on the I/O threads. listen() must have succeeded.
    void start();

    // Closes the listener and every open connection, ends the I/O threads
    // (once the handlers running on them have returned), and waits up to
    // `drainLimit` for the long handlers still running (their replies are
    // dropped): what they use must outlive them, so a caller that destroys
    // it right after waits for all (the default). Idempotent; safe from any
    // thread but a handler's own.
    void stop(std::chrono::milliseconds drainLimit = std::chrono::milliseconds::max());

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
