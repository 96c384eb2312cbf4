#include <gtest/gtest.h>

#include "desktop/recent-service-status.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;

// Each ask answers a status of its own, so a shared answer shows.
struct CountingService {
    int asked = 0;
    std::optional<TunnelStatus> answer() {
        TunnelStatus status;
        status.RoomID = "ask-" + std::to_string(++asked);
        return status;
    }
};

TEST(RecentServiceStatus, AnswersWithinTheWindowAreSharedAndAForgetEndsTheWindow) {
    RecentServiceStatus recent(1h);
    CountingService service;
    auto ask = [&] { return service.answer(); };
    EXPECT_EQ(recent.get(ask)->RoomID, "ask-1");
    EXPECT_EQ(recent.get(ask)->RoomID, "ask-1");
    recent.forget();
    EXPECT_EQ(recent.get(ask)->RoomID, "ask-2");
    EXPECT_EQ(service.asked, 2);
}

TEST(RecentServiceStatus, WithoutAWindowEveryRequestAsks) {
    RecentServiceStatus recent(0ms);
    CountingService service;
    auto ask = [&] { return service.answer(); };
    recent.get(ask);
    EXPECT_EQ(recent.get(ask)->RoomID, "ask-2");
}

TEST(RecentServiceStatus, NoAnswerIsSharedLikeAnAnswer) {
    RecentServiceStatus recent(1h);
    int asked = 0;
    auto silent = [&]() -> std::optional<TunnelStatus> {
        ++asked;
        return std::nullopt;
    };
    EXPECT_FALSE(recent.get(silent));
    EXPECT_FALSE(recent.get(silent));
    EXPECT_EQ(asked, 1);
}

// A join that finishes while a status request is still on its way: that
// answer may predate the join and must not be handed out afterwards.
TEST(RecentServiceStatus, AnAnswerAskedBeforeAForgetIsNotKept) {
    RecentServiceStatus recent(1h);
    CountingService service;
    auto askDuringAJoin = [&] {
        auto answer = service.answer();
        recent.forget();
        return answer;
    };
    EXPECT_EQ(recent.get(askDuringAJoin)->RoomID, "ask-1");
    EXPECT_EQ(recent.get([&] { return service.answer(); })->RoomID, "ask-2");
}

}  // namespace
}  // namespace corvalink
