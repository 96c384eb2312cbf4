// Both servers as a hostile local program finds them: more connections than
// the process may open descriptors, most of them idle and some sending a
// request one byte a second. The player's own page and the desktop's calls
// to the service must still get through, without a thread per connection
// and without memory that stays behind once the crowd has gone.
#include <gtest/gtest.h>

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include "common/json.h"
#include "process-facts.h"
#include "program-fixture.h"

namespace corvalink {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::string kServiceBase = "http://127.0.0.1:27998";

// The usual descriptor limit of a process on Linux.
constexpr unsigned kProgramDescriptors = 1024;
constexpr int kIdleConnections = 1000;
constexpr int kSlowConnections = 100;
// A server with a thread per connection would pass this many at once; one
// with bounded handler lanes stays far below.
constexpr unsigned kThreadBound = 24;
// What may stay of the crowd in a process's allocated memory: the socket
// bookkeeping its I/O library keeps for reuse (bounded by the connection
// cap), not the connections' buffers: a thousand of those would be more.
constexpr std::uint64_t kLeftoverKiB = 1024;

// Connections held open against one port: idle ones that never send, and
// slow ones that send a request one byte at a time.
class Crowd {
public:
    Crowd(std::uint16_t port, int idle, int slow) {
        const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
        for (int i = 0; i < idle + slow; ++i) {
            tcp::socket socket(ioc_);
            boost::system::error_code ec;
            socket.connect(server, ec);
            if (ec) continue;  // a full backlog refuses: that is the server's right
            (i < idle ? idle_ : slow_).push_back(std::move(socket));
        }
        request_ = "GET /local/heartbeat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }

    std::size_t offered() const { return idle_.size() + slow_.size(); }

    // The next byte of each slow request; a connection the server has closed
    // just fails to take it.
    void drip() {
        const char byte = request_[sent_++ % request_.size()];
        for (auto& socket : slow_) {
            boost::system::error_code ec;
            socket.send(asio::buffer(&byte, 1), 0, ec);
        }
    }

private:
    asio::io_context ioc_;
    std::vector<tcp::socket> idle_, slow_;
    std::string request_;
    std::size_t sent_ = 0;
};

struct Footprint {
    unsigned threads = 0;
    std::uint64_t anonymousKiB = 0;
};

class HostileLoad : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (test::withDescriptorLimit(dir / "pid", kProgramDescriptors).empty())
            GTEST_SKIP() << "this platform starts no program under a descriptor limit";
        const unsigned ownNeed = 2 * (kIdleConnections + kSlowConnections) + 256;
        if (!test::allowOwnDescriptors(ownNeed))
            GTEST_SKIP() << "the test itself may not open " << ownNeed << " descriptors here";
        useSandboxCopyWithEngine();
    }

    // The program under the usual descriptor limit, and its process id.
    std::pair<std::unique_ptr<platform::Process>, long> startLimited(const std::string& name,
                                                                     std::vector<std::string> args) {
        auto pidFile = dir / (name + ".pid");
        auto child = startProgram(std::move(args), {}, test::withDescriptorLimit(pidFile, kProgramDescriptors));
        long pid = 0;
        EXPECT_TRUE(test::eventually([&] {
            std::string text = std::filesystem::exists(pidFile) ? test::readFile(pidFile) : "";
            pid = std::atol(text.c_str());
            return pid > 0 && text.back() == '\n';
        }));
        return {std::move(child), pid};
    }

    static Footprint footprint(long pid) {
        Footprint f;
        if (auto threads = test::threadCount(pid)) f.threads = *threads;
        if (auto rss = test::anonymousKiB(pid)) f.anonymousKiB = *rss;
        return f;
    }

    static std::optional<platform::HttpClientReply> ask(const std::string& url, std::chrono::milliseconds limit) {
        platform::HttpClientRequest request;
        request.url = url;
        request.headers = {{"Sec-Corvalink", "desktop"}};
        request.timeout = limit;
        return platform::httpRequest(request, nullptr);
    }

    // A settled process's memory: the same sample twice in a row (allocator
    // trimming and the engine polls come and go).
    static std::uint64_t settledAnonymousKiB(long pid) {
        std::uint64_t last = 0, now = footprint(pid).anonymousKiB;
        test::eventually([&] {
            std::this_thread::sleep_for(300ms);
            last = std::exchange(now, footprint(pid).anonymousKiB);
            return last == now;
        }, 5s);
        return now;
    }
};

TEST_F(HostileLoad, ThePlayersRequestsGetThroughACrowdLargerThanTheDescriptorLimit) {
    auto [service, servicePid] = startLimited("service", {"--service"});
    ASSERT_TRUE(test::eventually([] { return ask(kServiceBase + "/svc/health", 1s).has_value(); }));
    auto [desktop, desktopPid] = startLimited("desktop", {});
    ASSERT_TRUE(test::eventually([] { return pageServed(kPreferredPage); }));
    ASSERT_TRUE(test::anonymousKiB(desktopPid)) << "no memory figure for process " << desktopPid;

    // A room joined, so each heartbeat also asks the service.
    ASSERT_TRUE(test::httpPost(kPreferredPage + "/local/quick-connect", R"({"code":"crowd","nick":"Ana"})"));
    test::writeFile(engineDir / "cli-node.out", R"({"ipv4_addr":"10.126.126.2/24"})");
    test::writeFile(engineDir / "cli-peer.out", R"([{"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"20.0"}])");
    ASSERT_TRUE(test::eventually([] {
        auto beat = ask(kPreferredPage + "/local/heartbeat", 1s);
        return beat && Json::parse(beat->body)["tunnel"]["connected"] == true;
    }));
    for (int i = 0; i < 50; ++i) {
        ask(kPreferredPage + "/local/heartbeat", 1s);
        ask(kServiceBase + "/svc/health", 1s);
    }
    const std::uint64_t desktopIdleKiB = settledAnonymousKiB(desktopPid);
    const std::uint64_t serviceIdleKiB = settledAnonymousKiB(servicePid);

    Footprint desktopPeak, servicePeak;
    {
        Crowd onService(27998, kIdleConnections, kSlowConnections);
        Crowd onDesktop(27999, kIdleConnections, kSlowConnections);
        EXPECT_GT(onService.offered(), kProgramDescriptors);
        EXPECT_GT(onDesktop.offered(), kProgramDescriptors);

        for (int second = 0; second < 5; ++second) {
            onService.drip();
            onDesktop.drip();
            // Each answer within one second, or the client gives up.
            auto beat = ask(kPreferredPage + "/local/heartbeat", 1s);
            auto health = ask(kServiceBase + "/svc/health", 1s);
            ASSERT_TRUE(beat && beat->status == 200) << "heartbeat " << second;
            EXPECT_EQ(Json::parse(beat->body)["tunnel"]["connected"], true);
            ASSERT_TRUE(health && health->status == 200) << "health " << second;
            for (auto [pid, peak] : {std::pair{desktopPid, &desktopPeak}, std::pair{servicePid, &servicePeak}})
                peak->threads = std::max(peak->threads, footprint(pid).threads);
            std::this_thread::sleep_for(1s);
        }
    }
    EXPECT_LE(desktopPeak.threads, kThreadBound);
    EXPECT_LE(servicePeak.threads, kThreadBound);

    // The crowd gone, the memory it cost goes too.
    ASSERT_TRUE(test::eventually([] { return ask(kPreferredPage + "/local/heartbeat", 1s).has_value(); }));
    EXPECT_LE(settledAnonymousKiB(desktopPid), desktopIdleKiB + kLeftoverKiB) << "idle: " << desktopIdleKiB << " KiB";
    EXPECT_LE(settledAnonymousKiB(servicePid), serviceIdleKiB + kLeftoverKiB) << "idle: " << serviceIdleKiB << " KiB";

    quit(*desktop, kPreferredPage);
    ASSERT_TRUE(service->requestStop());
    auto stopped = service->waitFor(10s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exitCode, 0) << service->capturedStderr();
}

}  // namespace
}  // namespace corvalink
