// Writes into the data folder never go through a symbolic link planted there:
// the lock file, the map's folders, tiles and thumbnail. A link is refused
// with its own text, and whatever it points at stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "catalogue/catalogue.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/thumbnail.hpp"
#include "tiler_fixtures.hpp"

namespace plexora {
namespace {

namespace fs = std::filesystem;
using testing::TempDataHome;

// Looked for inside the longer error text, so the wording around it may change without breaking
// these tests.
constexpr std::string_view link_words = "символическая ссылка";

// A folder outside the data folder with one file worth keeping; links in the
// data folder point here.
class Outside {
public:
    // The folder starts with exactly one file, which is what the later count relies on.
    explicit Outside(const fs::path& root) : folder_(root / "outside") {
        fs::create_directories(folder_);
        testing::write_text(kept(), "precious");
    }
    fs::path kept() const { return folder_ / "kept.txt"; }
    // This path is never created, so a link to it dangles. A write that followed the link would
    // create the file here, and the folder would then hold two entries instead of one.
    fs::path absent() const { return folder_ / "absent"; }
    const fs::path& folder() const { return folder_; }
    // Only the kept file, with its bytes unchanged.
    void expect_untouched(const std::string& why) const {
        // The bytes show whether the kept file was overwritten; the count below shows whether
        // something was created beside it. Neither check would find both.
        EXPECT_EQ(testing::read_text(kept()), "precious") << why;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++entries;
        EXPECT_EQ(entries, 1u) << why;
    }

private:
    fs::path folder_;
};

// Drops the value and keeps the error, so that calls returning different results can go through
// the same check.
template <class T>
Status status_of(const Result<T>& result) {
    if (result) return {};
    return fail(result.error());
}

// A failed ASSERT leaves this helper only, not the test that called it. It comes first because the
// error text exists only on failure.
void expect_link_refused(const Status& status, const std::string& why) {
    ASSERT_FALSE(status) << why;
    EXPECT_NE(status.error().find(link_words), std::string::npos) << why << ": " << status.error();
    // The system's own error number must be part of the message, next to the words about the link.
    EXPECT_NE(status.error().find("(os error "), std::string::npos) << why << ": " << status.error();
}

TEST(NoFollow, PlatformWritesRefuseALinkInTheirPlace) {
    TempDataHome home;
    const Outside outside(home.root());
    const fs::path place = home.root() / "place";
    // The functions capture `place` by reference and run later, once the loop has put a link
    // there. Links to an existing target and to nothing are tried separately, since opening a file
    // can overwrite through the first and create through the second.
    const struct {
        const char* name;
        fs::path target;
        std::function<Status()> write;
    } cases[] = {
        {"write_file to an existing file", outside.kept(), [&] { return platform::write_file(place, "x"); }},
        {"write_file to nothing", outside.absent(), [&] { return platform::write_file(place, "x"); }},
        {"lock to an existing file", outside.kept(),
         [&] { return status_of(platform::FileLock::acquire(place)); }},
        {"lock to nothing", outside.absent(),
         [&] { return status_of(platform::FileLock::acquire(place)); }},
        {"folder to a folder", outside.folder(), [&] { return platform::create_folder(place); }},
    };
    for (const auto& c : cases) {
        // The last argument tells whether the link is to a folder, a distinction that Windows
        // makes for symbolic links. For the absent target it is false.
        if (!testing::make_link(c.target, place, fs::is_directory(c.target))) GTEST_SKIP() << "this system makes no symbolic links";
        expect_link_refused(c.write(), c.name);
        // A refusal leaves the link itself in place; it is neither followed nor replaced by a
        // plain file.
        EXPECT_TRUE(fs::is_symlink(place)) << c.name;
        outside.expect_untouched(c.name);
        // Removes the link and not its target, which frees the place for the next case.
        fs::remove(place);
    }

    // Plain files and folders are written as ever, also a second time.
    for (int round = 0; round < 2; ++round) {
        // The second round meets a file and a folder that already exist, and both calls must still
        // succeed. The lock is a temporary that ends with its statement, so it is not held into
        // the next round.
        ASSERT_TRUE(platform::write_file(place, "plain"));
        EXPECT_TRUE(platform::FileLock::acquire(place));
        ASSERT_TRUE(platform::create_folder(home.root() / "folder"));
    }
    // A lock was taken on this file after the last write, so this also shows that locking leaves
    // the contents alone.
    EXPECT_EQ(testing::read_text(place), "plain");
    // Something else in a folder's place is no folder.
    EXPECT_FALSE(platform::create_folder(place));
}

TEST(NoFollow, ALockFileLinkStopsCatalogueChangesWithItsReason) {
    TempDataHome home;
    const Outside outside(home.root());
    const auto data_folder = home.data_folder();
    fs::create_directories(data_folder);
    // The link dangles: following it while opening the lock file would create a file in the
    // outside folder.
    if (!testing::make_link(outside.absent(), data_folder / "library.lock", false)) GTEST_SKIP() << "this system makes no symbolic links";

    auto added = add_to_catalogue(data_folder, MapMeta{"a", "План", 10, 10, 256, 4, 5, 0});
    expect_link_refused(added, "add");
    EXPECT_NE(added.error().find("library.lock"), std::string::npos) << added.error();
    // The change stops at the lock, before any catalogue is written.
    EXPECT_FALSE(fs::exists(data_folder / "library.json"));
    outside.expect_untouched("add");
}

TEST(NoFollow, ALinkAmongTheMapFilesStopsTheBuildAndLeavesItsTargetAlone) {
    // The links sit at successive depths of the tree, so each step of the build meets one. Halving
    // an 8 by 8 picture down to 1 by 1 gives four levels, 0 to 3, so tiles/3 and its single tile
    // 0_0.jpg are paths that the build has to write.
    const struct {
        const char* name;
        const char* link;  // below the map folder
        bool to_folder;    // else to the kept file
    } cases[] = {
        {"tiles folder", "tiles", true},
        {"level folder", "tiles/3", true},
        {"tile", "tiles/3/0_0.jpg", false},
        {"thumbnail", "thumb.jpg", false},
    };
    for (const auto& c : cases) {
        TempDataHome home;
        const Outside outside(home.root());
        const auto map_folder = home.root() / "map";
        const auto link = map_folder / c.link;
        // Only the parents are made as real folders; the last part of the path is left free for
        // the link.
        fs::create_directories(link.parent_path());
        if (!testing::make_link(c.to_folder ? outside.folder() : outside.kept(), link, c.to_folder)) GTEST_SKIP() << "this system makes no symbolic links";

        auto picture = testing::noise_picture(8, 8, PixelForm::rgb);
        // The thumbnail has a writer of its own, and the other three links are met by the pyramid.
        // The picture is moved only in the branch that builds the pyramid.
        Status built = c.link == std::string_view("thumb.jpg")
                           ? write_thumbnail(picture, map_folder)
                           : status_of(build_tile_pyramid(std::move(picture), map_folder, 256,
                                                          ProgressContext{AppHandle{}, "map"}));
        expect_link_refused(built, c.name);
        // The message begins with what failed for the user, and the reason about the link follows
        // it.
        EXPECT_TRUE(built.error().starts_with("Не удалось записать файлы карты: ")) << c.name << ": " << built.error();
        outside.expect_untouched(c.name);
    }
}

}  // namespace
}  // namespace plexora
