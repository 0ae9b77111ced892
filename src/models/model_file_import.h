#pragma once

// Installing a chat model file the person chose as a tier's model file: a
// clone where the file system makes one (no second copy of the data on the
// disk), else a copy; either is a file of its own, which the person's file
// cannot change. Either way the file goes in through the tier's
// partial file ("model-s.gguf.part") and one flush-and-rename, as a download
// does, so the installed model is the old one or the new one, never half of
// one; and the ".source" record names the chosen file and its SHA-256, marked
// as the person's own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "models/download_progress.h"
#include "models/model_tier.h"

namespace quillon::models {

// Told how far the copy, or the hashing of a cloned file, has got: bytes
// done of total. Called on the installing thread.
using ImportProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A clone (FICLONE: btrfs, XFS) shares the disk blocks until either file is
// written; a copy takes the space again. Both are files of their own.
enum class InstallMethod { Reflink, Copy };

struct ModelFileImport {
    ModelTier tier = ModelTier::Small;
    std::filesystem::path chosen;         // the person's file, already checked
    std::filesystem::path destination;    // the tier's model file
    std::filesystem::path source_record;  // the tier's ".source" record
    std::uint64_t expected_size = 0;      // the size the checks saw
    ImportProgressSink progress;          // may be empty
    // Progress is told at most once per this many bytes, and at the end.
    std::uint64_t progress_step_bytes = kProgressStepBytes;
};

struct InstalledModelFile {
    InstallMethod method = InstallMethod::Copy;
    std::string hash;  // SHA-256 of the installed bytes, lowercase hex
};

// The copy reads and writes in blocks of this size.
inline constexpr std::size_t kImportBlockBytes = 1 << 20;

// Blocking; the caller holds whatever keeps others away from the tier's
// files (the chat model's slot). The chosen file is cloned into the partial
// file, or copied into it by the kernel and hashed as each step is read back
// (through this process where the kernel cannot copy); a clone is hashed by
// reading it. A file whose length is not expected_size by the end (it was cut or
// grew meanwhile), a read or write that fails, or a full disk leave the
// installed model and its record as they were, remove the partial file, and
// give the reason in Russian with the system's words. After the rename the
// record is written; a record that cannot be written is an error too.
Result<InstalledModelFile> install_model_file(const ModelFileImport& request);

}  // namespace quillon::models
