// The reference view's commands as the page calls them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/test_shell.h"
#include "rag/knowledge_index.h"

namespace quillon::app {
namespace {

class ReferenceCommands : public testing::HeadlessApp {};

TEST_F(ReferenceCommands, ListTheDocumentsWithTheirSections) {
    auto answer = invoke("list_reference");
    ASSERT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
    const auto documents = nlohmann::json::parse(answer.payload);
    ASSERT_EQ(documents.size(), 10u);
    std::size_t passages = 0;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(documents[i]["document"], i + 1);
        EXPECT_TRUE(documents[i]["title"].is_string());
        for (const auto& section : documents[i]["sections"]) {
            EXPECT_EQ(section["passage"], passages++);
            EXPECT_TRUE(section["heading"].is_string());
        }
    }
    EXPECT_EQ(passages, rag::knowledge_index().passages.size());
}

TEST_F(ReferenceCommands, GiveASectionsTextOrSayWhyNot) {
    auto text = invoke("get_reference_passage", {{"passage", 1}});
    ASSERT_EQ(text.kind, runtime::CommandAnswer::Kind::Success) << text.payload;
    EXPECT_EQ(nlohmann::json::parse(text.payload), rag::knowledge_index().passages[1].text);
    EXPECT_TRUE(nlohmann::json::parse(text.payload).get<std::string>().starts_with("## "));

    const std::size_t beyond = rag::knowledge_index().passages.size();
    expect_error(invoke("get_reference_passage", {{"passage", beyond}}),
                 "Раздел справочника не найден: " + std::to_string(beyond), "an unknown section");
    expect_error(invoke("get_reference_passage", {{"passage", "1"}}),
                 "invalid args `passage` for command `get_reference_passage`: expected an unsigned 32-bit integer",
                 "a number as text");
}

TEST_F(ReferenceCommands, SearchFindsSectionsWithExcerpts) {
    auto found = invoke("search_reference", {{"query", "вычет за лечение зубов"}});
    ASSERT_EQ(found.kind, runtime::CommandAnswer::Kind::Success) << found.payload;
    const auto matches = nlohmann::json::parse(found.payload);
    ASSERT_FALSE(matches.empty());
    EXPECT_LE(matches.size(), 10u);
    EXPECT_EQ(matches[0]["document"], 4) << matches[0];
    for (const auto& match : matches) {
        EXPECT_TRUE(match["heading"].is_string());
        EXPECT_TRUE(match["passage"].is_number_unsigned());
        EXPECT_LE(match["snippet"].get<std::string>().size(), 220u * 2) << "about 200 characters";
    }
    expect_error(invoke("search_reference", {{"query", " \n"}}), "Введите, что искать в справочнике", "a blank query");
}

}  // namespace
}  // namespace quillon::app
