#include "storage/replace_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;
using namespace quillon::testing;

// Records, the ".source" records and the vector cache all go through this:
// with either durability the target ends up holding exactly the new bytes.
TEST(ReplaceFile, EitherDurabilityReplacesTheWholeFileAndLeavesNoTemporary) {
    const Durability durabilities[] = {Durability::Flushed, Durability::Unflushed};
    for (Durability durability : durabilities) {
        const char* name = durability == Durability::Flushed ? "flushed" : "unflushed";
        TempDir dir;
        write_file(dir / "model-s.source", std::string(4096, 'o'));
        write_file(dir / "model-s.source.tmp", std::string(9000, 'z'));  // left by a failed rename
        const std::string bytes = std::string("{\"tier\":\"small\"}") + '\0' + "\xff";
        ASSERT_TRUE(replace_file(dir / "model-s.source", dir / "model-s.source.tmp", bytes, durability).has_value())
            << name;
        EXPECT_EQ(read_file(dir / "model-s.source"), bytes) << name;
        EXPECT_FALSE(fs::exists(dir / "model-s.source.tmp")) << name;
    }
}

TEST(ReplaceFile, AFailedWriteRemovesTheTemporaryAndAFailedRenameKeepsIt) {
    TempDir dir;
    // The disk is full: the temporary is a link to /dev/full, which takes the
    // open but no byte, and goes.
    write_file(dir / "embed-vectors.cache", "old");
    fs::create_symlink("/dev/full", dir / "embed-vectors.cache.tmp");
    auto full = replace_file(dir / "embed-vectors.cache", dir / "embed-vectors.cache.tmp", "new", Durability::Unflushed);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "write(" + (dir / "embed-vectors.cache.tmp").string() + "): No space left on device");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "embed-vectors.cache.tmp")));
    EXPECT_EQ(read_file(dir / "embed-vectors.cache"), "old");

    // A directory stands where the target should be: the rename fails and
    // the temporary keeps the whole new content.
    fs::create_directory(dir / "model-m.source");
    auto renamed = replace_file(dir / "model-m.source", dir / "model-m.source.tmp", "new", Durability::Flushed);
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), "rename(" + (dir / "model-m.source.tmp").string() + " -> " +
                                   (dir / "model-m.source").string() + "): Is a directory");
    EXPECT_EQ(read_file(dir / "model-m.source.tmp"), "new");
}

}  // namespace
}  // namespace quillon::storage
