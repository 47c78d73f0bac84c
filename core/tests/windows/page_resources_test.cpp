// The page built into plexora.exe as resources: every file the page consists
// of (the same set the Linux build bundles) is found by its name with its
// bytes unchanged, and nothing else is.
#include "shell/win/page_resources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plexora::shell {
namespace {

namespace fs = std::filesystem;

const fs::path project = fs::path(PLEXORA_TEST_SOURCE) / ".." / "..";
const fs::path viewer = project / "node_modules" / "openseadragon" / "build" / "openseadragon";

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PageFile {
    std::string name;
    fs::path source;
};

// Found here by walking the folders, not from the build's own list, so that
// a file the build leaves out is noticed.
std::vector<PageFile> expected_page_files() {
    std::vector<PageFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(project / "src"))
        if (entry.is_regular_file())
            files.push_back({fs::relative(entry.path(), project / "src").generic_string(), entry.path()});
    files.push_back({"openseadragon/openseadragon.min.js", viewer / "openseadragon.min.js"});
    for (const auto& entry : fs::directory_iterator(viewer / "images"))
        if (entry.path().extension() == ".png")
            files.push_back({"openseadragon/images/" + entry.path().filename().string(), entry.path()});
    return files;
}

TEST(PageResources, EveryPageFileIsThereWithItsBytes) {
    const auto files = expected_page_files();
    // The page, its scripts and the viewer's button images at the least.
    ASSERT_GT(files.size(), 40u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto bytes = page_file(file.name);
        ASSERT_TRUE(bytes.has_value());
        const std::string expected = file_bytes(file.source);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(*bytes == expected) << bytes->size() << " bytes built in, " << expected.size() << " in the file";
    }
    // The table holds the page files, the bridge script and the icon, no more.
    EXPECT_EQ(page_resource_detail::page_resources().size(), files.size() + 2);
}

TEST(PageResources, BridgeScriptAndIconAreTheSourceFiles) {
    EXPECT_TRUE(bridge_script() == file_bytes(project / "core" / "src" / "shell" / "bridge.js"));
    const auto icon = application_icon_png();
    ASSERT_TRUE(icon.has_value());
    EXPECT_TRUE(*icon == file_bytes(project / "core" / "icons" / "128x128.png"));
}

TEST(PageResources, NamesMatchExactlyOrNotAtAll) {
    // The system's resource names ignore case; the page's names do not.
    const char* const absent[] = {
        "",
        "missing.html",
        "INDEX.HTML",
        "Index.html",
        "/index.html",
        "index.html/",
        "openseadragon",
        "openseadragon/images",
        "bridge.js",
        "../shell/bridge.js",
        "../icons/128x128.png",
    };
    for (const char* name : absent) EXPECT_FALSE(page_file(name).has_value()) << '"' << name << '"';
}

}  // namespace
}  // namespace plexora::shell
