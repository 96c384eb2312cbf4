// Downloads over real TLS on loopback (Linux: libcurl trusts the test's own
// certificate through HttpClientRequest::testCaFile; WinHTTP trusts only the
// system store, so the Windows build has no such test). The certificate is
// made for this build by tests/CMakeLists.txt.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "common/file-download.h"
#include "common/utf8-path.h"
#include "download-server.h"
#include "test-support.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// An https server on a free loopback port with a scripted reply per path
// (404 for the rest). One connection at a time, one request each.
class TlsServer {
public:
    TlsServer() {
        tls_.use_certificate_chain_file(TLS_TEST_CERT);
        tls_.use_private_key_file(TLS_TEST_KEY, asio::ssl::context::pem);
        acceptNext();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~TlsServer() {
        ioc_.stop();
        thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

    void serve(const std::string& path, const std::string& body) {
        answer(path, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
    }
    void redirect(const std::string& path, const std::string& location) {
        answer(path, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    std::vector<std::string> requestedPaths() const {
        std::lock_guard lock(mu_);
        return requested_;
    }

private:
    void answer(const std::string& path, std::string reply) {
        std::lock_guard lock(mu_);
        replies_[path] = std::move(reply);
    }

    void acceptNext() {
        acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            handle(std::move(socket));
            acceptNext();
        });
    }

    // Blocks the I/O thread for one exchange; the client runs elsewhere.
    void handle(asio::ip::tcp::socket socket) {
        asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;  // a client that does not trust us
        asio::streambuf request;
        asio::read_until(stream, request, "\r\n\r\n", ec);
        if (ec) return;
        std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
        auto pathStart = head.find(' ') + 1;
        std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
        std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        {
            std::lock_guard lock(mu_);
            requested_.push_back(path);
            if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
        }
        asio::write(stream, asio::buffer(reply), ec);
        stream.shutdown(ec);
    }

    asio::io_context ioc_;
    asio::ssl::context tls_{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor_{ioc_, {asio::ip::make_address("127.0.0.1"), 0}};
    mutable std::mutex mu_;
    std::map<std::string, std::string> replies_;  // guarded by mu_
    std::vector<std::string> requested_;          // guarded by mu_
    std::thread thread_;
};

class HttpsDownload : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    test::TempDir dir;
    fs::path folder = dir / "game";
    fs::path target = folder / "ddraw.dll";
    TlsServer tls;
    test::DownloadServer plain;
};

// The control: with the test's certificate trusted, a download over https
// arrives, and without it the same download fails. So a failure below is the
// rule's doing, not the certificate's.
TEST_F(HttpsDownload, ArrivesOverTlsOnlyWithTheTestCertificateTrusted) {
    tls.serve("/ddraw.dll", "fix over tls");
    FileDownload untrusted = downloadReplacing(tls.base() + "/ddraw.dll", fromPath(target), 10s);
    ASSERT_TRUE(untrusted.error);
    EXPECT_FALSE(fs::exists(target));
    FileDownload trusted = downloadReplacing(tls.base() + "/ddraw.dll", fromPath(target), 10s, TLS_TEST_CERT);
    EXPECT_FALSE(trusted.error) << *trusted.error;
    EXPECT_EQ(test::readFile(target), "fix over tls");
}

// Someone who can answer for the https server (or a careless mirror) sends
// the download on to plain http, where anyone on the way could answer. Even
// plain http on this computer is refused after https, and never asked.
TEST_F(HttpsDownload, ARedirectFromHttpsToPlainHttpIsRefused) {
    plain.serve("/ddraw.dll", "fix over plain http");
    const std::string to = plain.base() + "/ddraw.dll";
    tls.redirect("/moved", to);
    tls.serve("/ddraw.dll", "fix over tls");
    tls.redirect("/moved-safely", "/ddraw.dll");

    FileDownload refused = downloadReplacing(tls.base() + "/moved", fromPath(target), 10s, TLS_TEST_CERT);
    EXPECT_EQ(refused.error,
              "Refused the redirect from " + tls.base() + "/moved to " + to + ": https never leads to plain http");
    EXPECT_FALSE(refused.fileOpened);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(plain.requestedPaths(), std::vector<std::string>{});

    FileDownload followed = downloadReplacing(tls.base() + "/moved-safely", fromPath(target), 10s, TLS_TEST_CERT);
    EXPECT_FALSE(followed.error) << *followed.error;
    EXPECT_EQ(test::readFile(target), "fix over tls");
}

}  // namespace
}  // namespace corvalink
