// A scripted HTTP file server on a free loopback port, standing in for the
// maker's download server: serves files, answers 404 with an HTML page,
// cuts a body off halfway, stalls, and redirects. Records every path asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace corvalink::test {

class DownloadServer {
public:
    DownloadServer();
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    // What a path answers; any path not set answers 404 with an HTML page.
    void serve(const std::string& path, std::string body);
    // Announces the whole length, sends the first half, then closes.
    void cutOff(const std::string& path, std::string body);
    // Reads the request and never answers (until the server goes).
    void stall(const std::string& path);
    // Announces the whole length, sends the first half, then sends nothing
    // more and keeps the connection open.
    void stallHalfway(const std::string& path, std::string body);
    // 302 to `to`: another path of this server, or any URL.
    void redirect(const std::string& path, const std::string& to);
    // Back to 404.
    void forget(const std::string& path);

    std::string base() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> requestedPaths() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace corvalink::test
