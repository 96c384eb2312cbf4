#include "test-support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "common/utf8-path.h"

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
