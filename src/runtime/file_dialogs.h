#pragma once

// The system's file dialogs as the window offers them. The window registers
// its implementation as shared state before set-up; a shell without a window
// has none. Called on the main thread, where the dialog runs modally.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::runtime {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Where the person wants to save a file, starting from suggested_name;
    // none when they cancelled.
    virtual std::optional<std::filesystem::path> choose_save_location(const std::string& suggested_name) = 0;
    // The existing file the person picks to open, the chooser showing only
    // names that match pattern (for example "*.gguf") under filter_name;
    // none when they cancelled.
    virtual std::optional<std::filesystem::path> choose_open_file(const std::string& title,
                                                                  const std::string& filter_name,
                                                                  const std::string& pattern) = 0;
    // The existing files the person picks, one or several, the chooser
    // showing only names that match one of patterns under filter_name;
    // none when they cancelled.
    virtual std::vector<std::filesystem::path> choose_open_files(const std::string& title,
                                                                 const std::string& filter_name,
                                                                 const std::vector<std::string>& patterns) = 0;
};

// Under automation, the window tests answer the save dialog through this
// variable instead of a person: its value is the chosen path, and an empty
// value is a cancel. It is read only when the program was started with
// --automation.
inline constexpr const char* kAutomationSaveAnswerVariable = "QUILLON_AUTOMATION_SAVE_AS";
// The same for the open dialog: the chosen file's path, empty for a cancel.
// For the dialog that picks several files, the paths one per line.
inline constexpr const char* kAutomationOpenAnswerVariable = "QUILLON_AUTOMATION_OPEN_FILE";

}  // namespace quillon::runtime
