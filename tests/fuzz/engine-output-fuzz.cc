// What easytier-cli prints for "node" and "peer"; the same input is read as
// both answers.
#include "fuzz-check.h"
#include "tunnel/engine-output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    std::string_view output = fuzz::asText(data, size);
    std::string own = ownAddressFromNode(output);
    FUZZ_CHECK(own.find('/') == std::string::npos);

    for (const std::string& nodeAddress : {std::string(), std::string("10.126.126.2")}) {
        PollResult result = readPeers(nodeAddress, output);
        FUZZ_CHECK(nodeAddress.empty() || result.ownAddress == nodeAddress);
        FUZZ_CHECK(result.connType.empty() || result.connType == "p2p" || result.connType == "relay");
        FUZZ_CHECK(result.avgPingMs >= 0);
        for (const auto& peer : result.peers) {
            FUZZ_CHECK(!peer.VirtualIP.empty());
            FUZZ_CHECK(peer.Cost == "p2p" || peer.Cost == "relay");
            FUZZ_CHECK(peer.PingMs >= 0);
        }
    }
    return 0;
}
