#include "download-server.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace corvalink::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

enum class Kind { File, CutOff, Stall, StallHalfway, Redirect };

struct Answer {
    Kind kind = Kind::File;
    std::string body;  // the file, or the redirect's target path
};

constexpr const char* kNotFoundPage =
    "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n";

std::string head(int status, const char* reason, std::size_t length, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "Connection: close\r\n\r\n";
}

}  // namespace

// Handlers hold the state by plain pointer: the I/O thread is joined before
// the state goes, and no handler runs after that.
struct DownloadServer::State {
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    mutable std::mutex mu;  // guards answers, requested and stalled
    std::map<std::string, Answer> answers;
    std::vector<std::string> requested;
    std::vector<std::shared_ptr<tcp::socket>> stalled;

    void accept() {
        auto socket = std::make_shared<tcp::socket>(ioc);
        acceptor.async_accept(*socket, [self = this, socket](boost::system::error_code ec) {
            if (ec) return;
            self->readRequest(socket);
            self->accept();
        });
    }

    void readRequest(std::shared_ptr<tcp::socket> socket) {
        auto buffer = std::make_shared<std::string>();
        asio::async_read_until(*socket, asio::dynamic_buffer(*buffer), "\r\n\r\n",
                               [self = this, socket, buffer](boost::system::error_code ec, std::size_t) {
                                   if (!ec) self->answer(socket, *buffer);
                               });
    }

    void answer(std::shared_ptr<tcp::socket> socket, const std::string& request) {
        // "GET /path HTTP/1.1"
        auto start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        Answer answer{Kind::File, {}};
        bool known = false;
        {
            std::lock_guard lock(mu);
            requested.push_back(path);
            if (auto it = answers.find(path); it != answers.end()) {
                answer = it->second;
                known = true;
            }
        }
        std::string bytes;
        if (!known) {
            bytes = head(404, "Not Found", std::strlen(kNotFoundPage), "Content-Type: text/html\r\n") + kNotFoundPage;
        } else if (answer.kind == Kind::File) {
            bytes = head(200, "OK", answer.body.size()) + answer.body;
        } else if (answer.kind == Kind::CutOff) {
            bytes = head(200, "OK", answer.body.size()) + answer.body.substr(0, answer.body.size() / 2);
        } else if (answer.kind == Kind::Redirect) {
            bytes = head(302, "Found", 0, "Location: " + answer.body + "\r\n");
        } else {
            std::lock_guard lock(mu);
            stalled.push_back(socket);
            if (answer.kind == Kind::Stall) return;
            auto out = std::make_shared<std::string>(head(200, "OK", answer.body.size()) +
                                                     answer.body.substr(0, answer.body.size() / 2));
            asio::async_write(*socket, asio::buffer(*out), [socket, out](boost::system::error_code, std::size_t) {});
            return;
        }
        auto out = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(*socket, asio::buffer(*out), [socket, out](boost::system::error_code, std::size_t) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->close(ignored);
        });
    }
};

DownloadServer::DownloadServer() : state_(std::make_shared<State>()) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->accept();
    state_->thread = std::thread([state = state_.get()] { state->ioc.run(); });
}

DownloadServer::~DownloadServer() {
    asio::post(state_->ioc, [state = state_.get()] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        for (auto& socket : state->stalled) socket->close(ignored);
        state->ioc.stop();
    });
    state_->thread.join();
}

void DownloadServer::serve(const std::string& path, std::string body) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {Kind::File, std::move(body)};
}

void DownloadServer::cutOff(const std::string& path, std::string body) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {Kind::CutOff, std::move(body)};
}

void DownloadServer::stall(const std::string& path) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {Kind::Stall, {}};
}

void DownloadServer::stallHalfway(const std::string& path, std::string body) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {Kind::StallHalfway, std::move(body)};
}

void DownloadServer::redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {Kind::Redirect, to};
}

void DownloadServer::forget(const std::string& path) {
    std::lock_guard lock(state_->mu);
    state_->answers.erase(path);
}

std::string DownloadServer::base() const {
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

std::vector<std::string> DownloadServer::requestedPaths() const {
    std::lock_guard lock(state_->mu);
    return state_->requested;
}

}  // namespace corvalink::test
