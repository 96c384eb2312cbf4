// Stands in for a game server on the virtual LAN, for the browser tests:
// listens on UDP ADDRESS:PORT, answers an A2S_INFO query with a challenge
// and the query carrying that challenge with its info, in the Source form
// (header 0x49) or the older GoldSource form (0x6D). Prints "ready" once it
// listens and serves until killed; a port it cannot bind ends it with 1.
// Usage: fake-game-server ADDRESS PORT source|goldsource NAME MAP GAME PLAYERS MAX_PLAYERS PASSWORD(0|1)
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include "a2s-replies.h"

int main(int argc, char** argv) {
    if (argc != 10) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT source|goldsource NAME MAP GAME PLAYERS MAX_PLAYERS PASSWORD\n", argv[0]);
        return 2;
    }
    doubles::ServerInfo info;
    info.name = argv[4];
    info.map = argv[5];
    info.game = argv[6];
    info.players = static_cast<std::uint8_t>(std::atoi(argv[7]));
    info.maxPlayers = static_cast<std::uint8_t>(std::atoi(argv[8]));
    info.password = std::string(argv[9]) == "1";
    const std::string reply = std::string(argv[3]) == "goldsource" ? doubles::goldSourceInfoReply(info)
                                                                   : doubles::sourceInfoReply(info);
    const std::string challenge = "\x3C\x7A\x01\xC9";
    const std::string query = "\xFF\xFF\xFF\xFFTSource Engine Query" + std::string(1, '\0');

    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::udp::socket socket(ioc);
    boost::system::error_code ec;
    asio::ip::udp::endpoint here(asio::ip::make_address(argv[1], ec), static_cast<unsigned short>(std::atoi(argv[2])));
    if (!ec) socket.open(here.protocol(), ec);
    if (!ec) socket.bind(here, ec);
    if (ec) {
        std::fprintf(stderr, "fake-game-server: cannot listen on %s:%s: %s\n", argv[1], argv[2], ec.message().c_str());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::array<char, 2048> buffer{};
    for (;;) {
        asio::ip::udp::endpoint from;
        std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
        if (ec) continue;
        std::string datagram(buffer.data(), n);
        if (datagram == query) socket.send_to(asio::buffer(doubles::challengeReply(challenge)), from, 0, ec);
        else if (datagram == query + challenge) socket.send_to(asio::buffer(reply), from, 0, ec);
    }
}
