#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "catalogue/catalogue.hpp"
#include "catalogue/map_folders.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;
using testing::write_text;

MapMeta record(std::string id) { return MapMeta{std::move(id), "plan", 10, 10, 256, 4, 5, 1700000000123}; }

std::set<std::string> entries_of(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A process that marks `folder` as being written, then waits to be killed.
pid_t writer_process(const std::filesystem::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        auto mark = platform::FolderWriteMark::try_take(folder);
        char byte = mark ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return byte == 1 ? child : -1;
}

TEST(MapFolderSweep, RemovesOnlyFoldersThatNoRecordNamesAndNobodyWrites) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto maps = data / "maps";
    ASSERT_TRUE(save_catalogue(data, {record("kept")}));
    write_text(maps / "kept" / "tiles" / "0" / "0_0.jpg", "x");
    write_text(maps / "orphan-1" / "tiles" / "3" / "1_1.jpg", "x");
    write_text(maps / "orphan-2" / "thumb.jpg", "x");
    std::filesystem::create_directories(maps / "empty-orphan");
    write_text(maps / "stray-file", "x");
    write_text(home.root() / "elsewhere" / "precious", "x");
    std::filesystem::create_directory_symlink(home.root() / "elsewhere", maps / "link");
    std::filesystem::create_directories(maps / "other-process");
    const pid_t writer = writer_process(maps / "other-process");
    ASSERT_GT(writer, 0);
    auto draft = MapFolderDraft::create(data, "this-process");
    ASSERT_TRUE(draft) << draft.error();

    auto swept = sweep_orphan_map_folders(data);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(swept->removed, 3u);
    EXPECT_EQ(entries_of(maps), (std::set<std::string>{"kept", "stray-file", "link", "other-process", "this-process"}));
    EXPECT_TRUE(std::filesystem::exists(maps / "kept" / "tiles" / "0" / "0_0.jpg"));
    EXPECT_TRUE(std::filesystem::exists(home.root() / "elsewhere" / "precious"));

    // A killed writer leaves no mark: its folder goes at the next sweep.
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_FALSE(std::filesystem::exists(maps / "other-process"));
    EXPECT_TRUE(std::filesystem::exists(maps / "this-process"));
}

TEST(MapFolderSweep, TouchesNothingWhileTheCatalogueCannotBeRead) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unparsable", "[{\"id\": "},
        {"wrong element", "[\"x\"]"},
    };
    for (const auto& [label, text] : cases) {
        TempDataHome home;
        const auto data = home.data_folder();
        write_text(data / "library.json", text);
        write_text(data / "maps" / "a" / "thumb.jpg", "x");
        auto swept = sweep_orphan_map_folders(data);
        ASSERT_TRUE(swept) << label;
        EXPECT_EQ(swept->removed, 0u) << label;
        EXPECT_TRUE(std::filesystem::exists(data / "maps" / "a" / "thumb.jpg")) << label;
    }
}

TEST(MapFolderSweep, WithoutAMapsFolderCreatesNothing) {
    TempDataHome home;
    auto swept = sweep_orphan_map_folders(home.data_folder());
    ASSERT_TRUE(swept);
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(MapFolderDraft, IsRemovedUnlessKeptAndKeepingAddsTheRecord) {
    TempDataHome home;
    const auto data = home.data_folder();
    {
        auto draft = MapFolderDraft::create(data, "dropped");
        ASSERT_TRUE(draft);
        write_text(draft->folder() / "tiles" / "0" / "0_0.jpg", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "dropped"));

    {
        auto draft = MapFolderDraft::create(data, "kept");
        ASSERT_TRUE(draft);
        write_text(draft->folder() / "thumb.jpg", "x");
        ASSERT_TRUE(draft->keep(record("kept")));
    }
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "kept" / "thumb.jpg"));
    EXPECT_EQ(load_catalogue(data), std::vector{record("kept")});
    // Kept means recorded: the sweep leaves it alone.
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "kept" / "thumb.jpg"));

    EXPECT_FALSE(MapFolderDraft::create(data, ".."));
}

}  // namespace
}  // namespace plexora
