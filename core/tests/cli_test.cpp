#include <gtest/gtest.h>

#include "lib/catalogue.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::run_plexora;
using testing::TempDataHome;

TEST(Cli, ListDeleteAndErrors) {
    TempDataHome home;
    auto empty = run_plexora({"list"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "[]\n");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));

    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"a", "Карта", 1, 1, 256, 0, 1, 9}}));
    auto listed = run_plexora({"list"});
    EXPECT_EQ(listed.out,
              "[{\"id\":\"a\",\"name\":\"Карта\",\"width\":1,\"height\":1,\"tile_size\":256,\"max_level\":0,"
              "\"tile_count\":1,\"created_at\":9}]\n");

    auto deleted = run_plexora({"delete", "a"});
    EXPECT_EQ(deleted.exit_code, 0);
    EXPECT_EQ(deleted.out, "null\n");
    EXPECT_EQ(run_plexora({"list"}).out, "[]\n");

    auto bad = run_plexora({"frobnicate"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_TRUE(bad.out.empty());

    auto help = run_plexora({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("plexora list"), std::string::npos);
}

TEST(Cli, RejectionGoesToStandardErrorWithExitOne) {
    TempDataHome home;
    // A folder in the place of library.json makes every save fail.
    std::filesystem::create_directories(home.data_folder() / "library.json" / "x");
    auto result = run_plexora({"delete", "a"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("(os error "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace plexora
