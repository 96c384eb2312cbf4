// An HTTP/1.1 client for our own loopback servers: kept-alive connections
// (a small pool, so callers on several threads each get one), one time limit
// for the whole exchange, never a proxy. A refused connection fails at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvalink {

struct LoopbackReply {
    int status = 0;
    std::string body;
};

class LoopbackHttpClient {
public:
    LoopbackHttpClient(std::string host, std::uint16_t port, std::chrono::milliseconds timeout);
    ~LoopbackHttpClient();
    LoopbackHttpClient(const LoopbackHttpClient&) = delete;
    LoopbackHttpClient& operator=(const LoopbackHttpClient&) = delete;

    // One exchange. nullopt with *error set ("<step> failed: <message>") on
    // a transport failure or when the time limit ran out; *replyOverdue then
    // tells whether the server had the whole request and the limit ran out
    // while waiting for its reply (the server may still be working on it).
    // Blocks.
    std::optional<LoopbackReply> request(const std::string& method, const std::string& target,
                                         const std::string& body,
                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                         std::string* error, bool* replyOverdue = nullptr);

private:
    struct Connection;
    std::unique_ptr<Connection> takeIdle();
    void keepIdle(std::unique_ptr<Connection> connection);

    const std::string host_;
    const std::uint16_t port_;
    const std::chrono::milliseconds timeout_;

    std::mutex idleMu_;  // guards idle_
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace corvalink
