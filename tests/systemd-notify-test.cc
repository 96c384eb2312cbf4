// The service under systemd: it says when it is ready and when it stops on
// the notify socket systemd gives it. A Linux facility, built only there.
#include <gtest/gtest.h>

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include "two-processes-fixture.h"

namespace corvalink {
namespace {

namespace asio = boost::asio;

TEST_F(TwoProcesses, UnderSystemdTheServiceReportsItsStatesAndLeavesNoEngineBehind) {
    asio::io_context ioc;
    auto socketPath = fromPath(dir / "notify.sock");
    asio::local::datagram_protocol::socket notify(ioc, asio::local::datagram_protocol::endpoint(socketPath));
    notify.non_blocking(true);
    std::vector<std::string> messages;
    auto collect = [&] {
        char buf[256];
        boost::system::error_code ec;
        for (std::size_t n; (n = notify.receive(asio::buffer(buf), 0, ec)), !ec;) messages.emplace_back(buf, n);
        return messages;
    };

    auto service = startProgram({"--service"}, {{"NOTIFY_SOCKET", socketPath}});
    ASSERT_TRUE(test::eventually([&] { return collect().size() == 1; }));
    EXPECT_EQ(messages[0], "READY=1");
    const NetworkIdentity id = deriveNetworkIdentity("R", "");
    auto [status, joined] = post(kServiceBase + "/svc/connect", R"({"room_id":"R","network_name":")" + id.networkName +
                                                                    R"(","network_key":")" + id.networkKey + R"("})");
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(engineDir / "core-port"); }));
    auto enginePort = static_cast<unsigned short>(std::stoi(test::readFile(engineDir / "core-port")));

    ASSERT_TRUE(service->requestStop());
    auto exit = service->waitFor(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exitCode, 0);
    EXPECT_EQ(collect(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
    // The engine went with the service.
    EXPECT_TRUE(test::eventually([&] {
        asio::ip::tcp::socket probe(ioc);
        boost::system::error_code ec;
        probe.connect({asio::ip::make_address("127.0.0.1"), enginePort}, ec);
        return static_cast<bool>(ec);
    })) << "the engine is still running";
}

}  // namespace
}  // namespace corvalink
