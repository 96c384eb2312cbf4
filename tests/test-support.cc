#include "test-support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "common/http-server.h"
#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/program.h"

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

std::uint16_t closedLoopbackPort() {
    HttpServer probe({}, [](const HttpRequest&) { return HttpReply{}; });
    probe.listen("127.0.0.1", 0, nullptr);
    return probe.boundPort();
}

std::filesystem::path installToolDouble(const std::string& name, const TempDir& dir) {
    auto exe = toPath(platform::executableFileName(name));
#ifdef _WIN32
    auto folder = toPath(platform::executablePath()).parent_path();
    std::filesystem::copy_file(toPath(RECORDER_PATH), folder / exe, std::filesystem::copy_options::overwrite_existing);
#else
    auto folder = dir / "tools";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(toPath(RECORDER_PATH), folder / exe, std::filesystem::copy_options::overwrite_existing);
    std::string path = fromPath(folder) + ":" + platform::environmentVariable("PATH");
    ::setenv("PATH", path.c_str(), 1);
#endif
    std::error_code ec;
    std::filesystem::remove(folder / (name + ".log"), ec);
    std::filesystem::remove(folder / (name + ".exit"), ec);
    return folder;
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
