#include "test-support.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "common/http-server.h"
#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/program.h"
#include "tunnel/engine-files.h"

namespace corvalink::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    auto name = "corvalink-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::str() const { return fromPath(path_); }

std::filesystem::path TempDir::operator/(const std::string& name) const { return path_ / toPath(name); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::stringstream s(readFile(path));
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

std::string rawHttpExchange(std::uint16_t port, const std::string& request) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);  // until the server closes
    return reply;
}

std::uint16_t closedLoopbackPort() {
    HttpServer probe({}, [](const HttpRequest&) { return HttpReply{}; });
    probe.listen("127.0.0.1", 0, nullptr);
    return probe.boundPort();
}

namespace {

// Copies over an existing file. It removes the old one first: mingw's
// libstdc++ takes any two files on one drive for the same file (its inode
// numbers are all zero) and refuses overwrite_existing. The removal is
// retried: on Windows a program file cannot be removed while it runs, and
// Wine lets go of it a moment after the process ends, so the last run of the
// previous test's tool double may still hold it.
void copyReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    eventually([&] {
        std::error_code ec;
        std::filesystem::remove(to, ec);
        return !std::filesystem::exists(to, ec);
    });
    std::filesystem::copy_file(from, to);
}

}  // namespace

std::filesystem::path installToolDouble(const std::string& name, const TempDir& dir) {
    auto folder = toolDoubleFolder(dir.path());
    copyReplacing(toPath(RECORDER_PATH), folder / toPath(platform::executableFileName(name)));
    std::error_code ec;
    std::filesystem::remove(folder / (name + ".log"), ec);
    std::filesystem::remove(folder / (name + ".exit"), ec);
    std::filesystem::remove(folder / (name + ".out"), ec);
    std::filesystem::remove(folder / (name + ".marks"), ec);
    std::filesystem::remove(folder / (name + ".sleep-ms"), ec);
    return folder;
}

void installEngineDoubles(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(toPath(FAKE_CORE_PATH), folder / toPath(coreExecutableName()));
    std::filesystem::copy_file(toPath(FAKE_CLI_PATH), folder / toPath(cliExecutableName()));
}

std::vector<std::vector<std::string>> recordedRuns(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> calls(1);
    if (!std::filesystem::exists(log)) return {};
    for (const auto& line : readLines(log)) {
        if (line == "--") calls.emplace_back();
        else if (line.rfind("cwd=", 0) != 0) calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
}

std::optional<platform::HttpClientReply> httpGet(const std::string& url, std::chrono::milliseconds timeout) {
    platform::HttpClientRequest request;
    request.url = url;
    request.timeout = timeout;
    return platform::httpRequest(request, nullptr);
}

std::optional<platform::HttpClientReply> httpPost(const std::string& url, const std::string& body,
                                                  std::chrono::milliseconds timeout) {
    platform::HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = timeout;
    return platform::httpRequest(request, nullptr);
}

}  // namespace corvalink::test
