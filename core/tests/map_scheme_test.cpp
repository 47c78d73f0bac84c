/*
 * Checks how a request for a map's file is answered, from the URL path to the response. The path
 * is first turned into a file path below maps/ or refused by its text alone; the media type comes
 * from the ending of the same path, and the file is then read into a 200 response. Whatever cannot
 * be served gets a 404 with no headers and no body.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "scheme/map_scheme.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::write_text;

// The rule works on text only, so /data need not exist.
TEST(MapScheme, PathRuleFindsFilesBelowMapsOnly) {
    const std::filesystem::path data = "/data";
    struct Case {
        std::string_view url_path;
        std::optional<std::filesystem::path> expected;
    };
    // A path needs an id and a file below it. Repeated slashes count as one, so "//id" is still
    // only an id, and a slash at the end is refused because it names no file. Backslashes and
    // colons are refused on every platform: on Windows a backslash separates folders, and
    // appending a part with a drive letter can replace the path before it.
    const std::vector<Case> cases = {
        {"/id/thumb.jpg", "/data/maps/id/thumb.jpg"},
        {"//id/thumb.jpg", "/data/maps/id/thumb.jpg"},
        {"///id/thumb.jpg", "/data/maps/id/thumb.jpg"},
        {"/id//thumb.jpg", "/data/maps/id/thumb.jpg"},
        {"/id/tiles/3/1_2.jpg", "/data/maps/id/tiles/3/1_2.jpg"},
        {"/id/any/other/file.bin", "/data/maps/id/any/other/file.bin"},
        // Escapes are not decoded: a literal folder name that finds nothing.
        {"/%2E%2E/library.json", "/data/maps/%2E%2E/library.json"},
        {"/id/%2e%2e%2flibrary.json", "/data/maps/id/%2e%2e%2flibrary.json"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"///", std::nullopt},
        {"/id", std::nullopt},
        {"//id", std::nullopt},
        {"/id/tiles/", std::nullopt},
        {"/id/thumb.jpg/", std::nullopt},
        {"/id/../library.json", std::nullopt},
        {"/../library.json", std::nullopt},
        {"/id/tiles/../../../library.json", std::nullopt},
        {"/id/..\\library.json", std::nullopt},
        {"/id/C:", std::nullopt},
        {"/C:/Windows/win.ini", std::nullopt},
        {"/id/a:b.jpg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(map_file_for_path(data, c.url_path), c.expected) << '"' << c.url_path << '"';
}

// The comparison is case-sensitive and looks at the very end, so x.jpg.txt is not an image. The
// paths ".jp" and "" are shorter than any known ending and must fall through to the default type.
TEST(MapScheme, MediaTypeComesFromThePathEndExactly) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/id/thumb.jpg", "image/jpeg"},
        {"/id/x.jpeg", "image/jpeg"},
        {"/id/x.png", "image/png"},
        {"/id/x.json", "application/json"},
        {"/id/x.JPG", "application/octet-stream"},
        {"/id/x.jpg.txt", "application/octet-stream"},
        {"/id/x", "application/octet-stream"},
        {".jp", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(map_media_type(path), type) << path;
}

TEST(MapScheme, ServedFileHasTheThreeHeadersInOrderAndItsExactBytes) {
    testing::TempDataHome home;
    const auto map = home.data_folder() / "maps" / "m1";
    // The length is passed because the third byte is zero; without it the string would end after
    // two bytes and the test would miss a body cut at a zero byte.
    std::string bytes("\xFF\xD8\x00\x01jpeg\xFF\xD9", 10);
    write_text(map / "thumb.jpg", bytes);
    write_text(map / "upper.JPG", "x");

    auto served = answer_map_request(home.data_folder(), "/m1/thumb.jpg");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, bytes);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "image/jpeg"}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "max-age=31536000"}};
    // Comparing the whole list fixes the order and rules out extra headers. The max-age is 365 ×
    // 86400 seconds, one year.
    EXPECT_EQ(served.headers, expected);

    auto upper = answer_map_request(home.data_folder(), "/m1/upper.JPG");
    EXPECT_EQ(upper.status, 200);
    // An unknown ending changes only the type; the file is still served.
    EXPECT_EQ(upper.headers.front().second, "application/octet-stream");
}

TEST(MapScheme, EveryRefusalIsABare404) {
    testing::TempDataHome home;
    write_text(home.data_folder() / "maps" / "m1" / "tiles" / "0" / "0_0.jpg", "tile");
    write_text(home.data_folder() / "library.json", "[]");
    // Empty headers matter as much as the status: a refusal carries not even the cache or
    // cross-origin header of a served file.
    const auto bare = [](const SchemeResponse& response, std::string_view what) {
        EXPECT_EQ(response.status, 404) << what;
        EXPECT_TRUE(response.headers.empty()) << what;
        EXPECT_TRUE(response.body.empty()) << what;
    };
    // Links planted below maps/ lead out of it; pipes and devices are no files.
    const auto maps = home.data_folder() / "maps";
    write_text(home.root() / "secret.txt", "secret");
    // Without links (wine) the same paths are simply missing.
    (void)(testing::make_link(home.root() / "secret.txt", maps / "m1" / "leak.jpg", false) &&
           testing::make_link(home.root(), maps / "m1" / "tiles" / "out", true) &&
           testing::make_link(home.root(), maps / "linked", true) &&
           testing::make_link(maps / "m1" / "tiles" / "0" / "0_0.jpg", maps / "m1" / "same.jpg", false));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((maps / "m1" / "pipe.jpg").c_str(), 0600), 0);
#endif
    // same.jpg points to a tile of its own map and is refused all the same, so the link itself is
    // the reason, not where it leads. The pipe must be turned away before it is read, or the call
    // would wait for a writer.
    for (std::string_view path : {"/m1", "/m1/tiles", "/m1/tiles/", "/m1/missing.jpg", "/m1/../library.json",
                                  "/m1/%2E%2E/%2E%2E/library.json", "/", "/m1/leak.jpg", "/m1/tiles/out/secret.txt",
                                  "/linked/secret.txt", "/m1/same.jpg", "/m1/pipe.jpg"})
        bare(answer_map_request(home.data_folder(), path), path);
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes in the view. Cut at the zero, the first path would name
    // the real tile written above and be served.
    for (auto path : {"/m1/tiles/0/0_0.jpg\0"sv, "/m1\0/tiles/0/0_0.jpg"sv, "/m1/tiles/0/0_0.jpg\n"sv})
        bare(answer_map_request(home.data_folder(), path), "control character");
    // The data folder may arrive as an error instead of a path; its message must not reach the
    // response.
    bare(answer_map_request(fail("Нет доступа к папке данных: unknown path"), "/m1/tiles/0/0_0.jpg"),
         "no data folder");
}

}  // namespace
}  // namespace plexora
