/*
 * Lists the document templates as JSON and saves a text where the person chooses. Saving checks
 * both arguments, reduces the suggested name to a bare file name, opens the dialog with it and
 * writes to the chosen path.
 */
#include "app/document_commands.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "rag/document_templates.h"
#include "runtime/file_dialogs.h"
#include "storage/document_file.h"

namespace quillon::app {

std::string suggested_file_name(const std::string& suggested) {
    // The dialog starts from a name, never from a folder the page picked.
    std::string name = std::filesystem::path(suggested).filename().string();
    // The cast matters where char is signed: the bytes of a Cyrillic letter in UTF-8 would be
    // negative, compare below 0x20 and be erased.
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // Tested after the erasing, which can itself empty the name. "notes/" has no last component
    // and ends here too, while "a/../b.txt" gives "b.txt".
    if (name.empty() || name == "." || name == "..") return "Документ.txt";
    return name;
}

Result<std::string> handle_list_templates(const CommandArgs&, const runtime::AppHandle&) {
    nlohmann::json templates = nlohmann::json::array();
    for (const rag::DocumentTemplate& found : rag::document_templates())
        templates.push_back({{"id", found.id},
                             {"title", found.title},
                             {"document", found.document},
                             {"passage", found.passage},
                             {"text", found.text}});
    return templates.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> handle_save_text_file(const CommandArgs& args, const runtime::AppHandle& app) {
    auto suggested = args.required_string("suggestedName");
    if (!suggested) return Error{suggested.error()};
    auto text = args.required_string("text");
    if (!text) return Error{text.error()};
    auto location = app.state<runtime::FileDialogs>().choose_save_location(suggested_file_name(*suggested));
    // A cancel is a success with the JSON text null, not an error.
    if (!location) return std::string("null");
    if (auto saved = storage::save_document_text(*location, *text); !saved) return Error{saved.error()};
    return nlohmann::json(location->string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillon::app
