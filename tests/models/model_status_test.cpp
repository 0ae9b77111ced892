#include "app_state/model_status.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/services.h"
#include "app/test_shell.h"
#include "app_state/app_state.h"
#include "models/status_report.h"

namespace quillon::app_state {
namespace {

TEST(ModelStatusJson, StateComesFirstAndKeysFollowInOrder) {
    const std::pair<ModelStatus, const char*> cases[] = {
        {ModelStatus::loading(), R"({"state":"loading"})"},
        {ModelStatus::ready(), R"({"state":"ready"})"},
        {ModelStatus::downloading(0, 0, 0), R"({"state":"downloading","downloaded":0,"total":0,"percent":0})"},
        {ModelStatus::downloading(18446744073709551615ull, 20000000, 100),
         R"({"state":"downloading","downloaded":18446744073709551615,"total":20000000,"percent":100})"},
        {ModelStatus::failed("Не удалось скачать модель"), R"({"state":"failed","error":"Не удалось скачать модель"})"},
        {ModelStatus::failed("load_from_file(/m/\xff.gguf): x"), "{\"state\":\"failed\",\"error\":\"load_from_file(/m/\xEF\xBF\xBD.gguf): x\"}"},
        {ModelStatus::failed("quote \" and \\ and\nnewline"), R"({"state":"failed","error":"quote \" and \\ and\nnewline"})"},
    };
    for (const auto& [status, json] : cases) EXPECT_EQ(to_json(status), json);
}

class StatusReporting : public app::testing::HeadlessApp {};

TEST_F(StatusReporting, StoresThenAnnouncesEveryValue) {
    const ModelStatus sequence[] = {ModelStatus::downloading(0, 0, 0), ModelStatus::downloading(8388608, 20000000, 41),
                                    ModelStatus::loading(), ModelStatus::failed("сбой"), ModelStatus::ready()};
    for (const auto& status : sequence) {
        set_model_status(app::model_services(m_shell->app()), status);
        expect_success(invoke("get_model_status"), to_json(status), to_json(status));
    }
    auto events = m_shell->events();
    ASSERT_EQ(events.size(), std::size(sequence));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "model-status");
        EXPECT_EQ(events[i].payload_json, to_json(sequence[i]));
    }
}

TEST_F(StatusReporting, APoisonedStateFallsBackButStillAnnounces) {
    auto& state = m_shell->app().state<app_state::AppState>();
    set_model_status(app::model_services(m_shell->app()), ModelStatus::ready());
    EXPECT_THROW(state.model_status_lock().with_locked([](ModelStatus&) { throw std::runtime_error("holder died"); }),
                 std::runtime_error);

    expect_success(invoke("get_model_status"), R"({"state":"loading"})", "read through a poisoned lock");
    set_model_status(app::model_services(m_shell->app()), ModelStatus::failed("после сбоя"));
    expect_success(invoke("get_model_status"), R"({"state":"loading"})", "the store was skipped");
    auto events = m_shell->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload_json, R"({"state":"failed","error":"после сбоя"})");
}

TEST(AppStatePendingUpdate, APoisonedLockReadsAsAbsentAndSkipsStores) {
    app_state::AppState state;
    EXPECT_EQ(state.pending_update(), std::nullopt);
    EXPECT_TRUE(state.store_pending_update("abc123"));
    EXPECT_EQ(state.pending_update(), std::optional<std::string>("abc123"));
    EXPECT_THROW(state.pending_update_lock().with_locked([](auto&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(state.pending_update(), std::nullopt);
    EXPECT_FALSE(state.store_pending_update("def456"));
    EXPECT_TRUE(state.store_model_status(ModelStatus::ready())) << "the other lock is unaffected";
}

}  // namespace
}  // namespace quillon::app_state
