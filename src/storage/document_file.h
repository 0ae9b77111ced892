#pragma once

// Saving a document into a folder of the person's choosing. Unlike the
// records of the data directory, the folder is theirs: the temporary file
// takes a name no file of theirs has and never stays behind, a link is
// written through to the file it names (the link stays a link, as editors
// keep it), and what is not a plain file — a folder, a pipe, a device — is
// left alone with a sentence that says so.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quillon::storage {

// Replaces the file at path (or the file a link there names) with text, by a
// flushed temporary file in the same folder and a rename, so the person
// finds the whole old document or the whole new one. Fails with the file
// error texts ("write({temporary}): {err}", "rename({temporary} -> {target}):
// {err}", "create_dir_all({folder}): {err}" for a missing folder that cannot
// be made), or with a Russian sentence when the place holds a folder or
// anything else that is not a plain file; either way the temporary file is
// gone and the place is untouched.
Result<void> save_document_text(const std::filesystem::path& path, std::string_view text);

}  // namespace quillon::storage
