#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::read_text;
using testing::TempDataHome;
using testing::write_text;

MapMeta record(std::string id, std::string name = "plan") {
    return MapMeta{std::move(id), std::move(name), 1000, 700, 256, 10, 25, 1700000000123};
}

TEST(CatalogueFormat, SavedBytesAreExact) {
    struct Case {
        const char* label;
        std::vector<MapMeta> records;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "[]"},
        {"one record",
         {record("0b6f2c3e-1d2a-4c5b-9e8f-0123456789ab")},
         "[\n  {\n    \"id\": \"0b6f2c3e-1d2a-4c5b-9e8f-0123456789ab\",\n    \"name\": \"plan\",\n"
         "    \"width\": 1000,\n    \"height\": 700,\n    \"tile_size\": 256,\n    \"max_level\": 10,\n"
         "    \"tile_count\": 25,\n    \"created_at\": 1700000000123\n  }\n]"},
        {"cyrillic as plain UTF-8",
         {MapMeta{"a", "Генплан", 1, 2, 256, 1, 2, 0}},
         "[\n  {\n    \"id\": \"a\",\n    \"name\": \"Генплан\",\n    \"width\": 1,\n    \"height\": 2,\n"
         "    \"tile_size\": 256,\n    \"max_level\": 1,\n    \"tile_count\": 2,\n    \"created_at\": 0\n  }\n]"},
        {"escapes and two records",
         {MapMeta{"x", "a\"b\\c\n\x01/é", 4294967295u, 0, 0, 0, 0, 18446744073709551615ull}, MapMeta{"y", "", 0, 0, 0, 0, 0, 0}},
         "[\n  {\n    \"id\": \"x\",\n    \"name\": \"a\\\"b\\\\c\\n\\u0001/é\",\n    \"width\": 4294967295,\n"
         "    \"height\": 0,\n    \"tile_size\": 0,\n    \"max_level\": 0,\n    \"tile_count\": 0,\n"
         "    \"created_at\": 18446744073709551615\n  },\n  {\n    \"id\": \"y\",\n    \"name\": \"\",\n"
         "    \"width\": 0,\n    \"height\": 0,\n    \"tile_size\": 0,\n    \"max_level\": 0,\n"
         "    \"tile_count\": 0,\n    \"created_at\": 0\n  }\n]"},
    };
    for (const auto& c : cases) {
        TempDataHome home;
        ASSERT_TRUE(save_catalogue(home.data_folder(), c.records)) << c.label;
        EXPECT_EQ(read_text(home.data_folder() / "library.json"), c.expected) << c.label;
        EXPECT_EQ(load_catalogue(home.data_folder()), c.records) << c.label;
    }
}

TEST(CatalogueFormat, ReadingAcceptsAnyLayoutAndIgnoresUnknownKeys) {
    auto parsed = parse_catalogue(
        " [ {\"extra\": {\"deep\": [1, {\"k\": null}]}, \"created_at\": 5, \"tile_count\": 1, \"max_level\": 0,"
        "\"tile_size\": 256, \"height\": 1, \"width\": 1, \"name\": \"n\", \"id\": \"i\"} ] \n\t ");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0], (MapMeta{"i", "n", 1, 1, 256, 0, 1, 5}));
}

TEST(CatalogueFormat, UnreadableFilesListAsEmpty) {
    const std::string fields =
        R"("name": "n", "width": 1, "height": 1, "tile_size": 256, "max_level": 0, "tile_count": 1)";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "hello"},
        {"not an array", R"({"id": "a"})"},
        {"record not an object", "[1]"},
        {"missing created_at", "[{\"id\": \"a\", " + fields + "}]"},
        {"duplicate key", "[{\"id\": \"a\", \"id\": \"b\", " + fields + ", \"created_at\": 1}]"},
        {"width out of 32 bits", R"([{"id": "a", "name": "n", "width": 4294967296, "height": 1, "tile_size": 256,
            "max_level": 0, "tile_count": 1, "created_at": 1}])"},
        {"negative width", R"([{"id": "a", "name": "n", "width": -1, "height": 1, "tile_size": 256,
            "max_level": 0, "tile_count": 1, "created_at": 1}])"},
        {"fractional number", "[{\"id\": \"a\", " + fields + ", \"created_at\": 1.5}]"},
        {"created_at beyond 64 bits", "[{\"id\": \"a\", " + fields + ", \"created_at\": 18446744073709551616}]"},
        {"id as number", "[{\"id\": 5, " + fields + ", \"created_at\": 1}]"},
        {"name as null", R"([{"id": "a", "name": null, "width": 1, "height": 1, "tile_size": 256,
            "max_level": 0, "tile_count": 1, "created_at": 1}])"},
        {"trailing characters", "[] x"},
        {"two arrays", "[][]"},
        {"text beside the records", "[{\"id\": \"a\", " + fields + ", \"created_at\": 1}, \"x\"]"},
        {"text at the top", "\"x\""},
        {"empty file", ""},
    };
    for (const auto& [label, text] : cases) {
        TempDataHome home;
        write_text(home.data_folder() / "library.json", text);
        EXPECT_FALSE(parse_catalogue(text)) << label;
        EXPECT_TRUE(load_catalogue(home.data_folder()).empty()) << label;
    }
}

TEST(CatalogueChanges, MissingFileReadsEmptyAndCreatesNothing) {
    TempDataHome home;
    EXPECT_TRUE(load_catalogue(home.data_folder()).empty());
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(CatalogueChanges, AddPutsNewestFirstAndReplacesSameId) {
    TempDataHome home;
    ASSERT_TRUE(add_to_catalogue(home.data_folder(), record("a")));
    ASSERT_TRUE(add_to_catalogue(home.data_folder(), record("b")));
    ASSERT_TRUE(add_to_catalogue(home.data_folder(), record("a", "renamed")));
    auto records = load_catalogue(home.data_folder());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], record("a", "renamed"));
    EXPECT_EQ(records[1].id, "b");
}

TEST(CatalogueChanges, UnreadableFileIsKeptBesideBeforeBeingReplaced) {
    TempDataHome home;
    const std::string broken = "[{\"id\": \"a\",}]";
    write_text(home.data_folder() / "library.json", broken);
    ASSERT_TRUE(add_to_catalogue(home.data_folder(), record("new")));
    EXPECT_EQ(load_catalogue(home.data_folder()), std::vector{record("new")});
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_folder())) {
        if (entry.path().filename().string().starts_with("library.json.unreadable-")) {
            EXPECT_EQ(read_text(entry.path()), broken);
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST(CatalogueDelete, RemovesEveryRecordOfTheIdAndItsFolder) {
    TempDataHome home;
    auto folder = home.data_folder();
    write_text(folder / "maps" / "a" / "tiles" / "0" / "0_0.jpg", "x");
    ASSERT_TRUE(save_catalogue(folder, {record("a"), record("b"), record("a")}));
    ASSERT_TRUE(delete_from_catalogue(folder, "a"));
    EXPECT_EQ(load_catalogue(folder), std::vector{record("b")});
    EXPECT_FALSE(std::filesystem::exists(folder / "maps" / "a"));
}

TEST(CatalogueDelete, UnknownIdRewritesFileAndStillRemovesAFolderOfThatName) {
    TempDataHome home;
    auto folder = home.data_folder();
    write_text(folder / "library.json", "[{\"id\":\"b\",\"name\":\"plan\",\"width\":1000,\"height\":700,"
                                        "\"tile_size\":256,\"max_level\":10,\"tile_count\":25,"
                                        "\"created_at\":1700000000123}]");
    write_text(folder / "maps" / "orphan" / "thumb.jpg", "x");
    ASSERT_TRUE(delete_from_catalogue(folder, "orphan"));
    EXPECT_EQ(read_text(folder / "library.json"), serialize_catalogue({record("b")}));
    EXPECT_FALSE(std::filesystem::exists(folder / "maps" / "orphan"));
}

TEST(CatalogueDelete, WhileUnreadableLeavesEmptyList) {
    TempDataHome home;
    write_text(home.data_folder() / "library.json", "{");
    ASSERT_TRUE(delete_from_catalogue(home.data_folder(), "x"));
    EXPECT_EQ(read_text(home.data_folder() / "library.json"), "[]");
}

TEST(CatalogueDelete, UnsafeIdsRemoveNoFolder) {
    using namespace std::string_literals;
    // A NUL ends the path in the system call: "..\0x" would name maps/..,
    // "keep\0" maps/keep. Trailing dots and spaces vanish on Windows.
    const std::vector<std::string> ids = {
        "", ".", "..", "a/b", "..\\x", "c:", "../maps", "/", "..\0x"s, ".\0"s, "keep\0"s, "\0"s,
        "keep\nx", "a\tb", "\x7f", "...", "keep.", "keep ", std::string(129, 'k'),
    };
    for (const auto& id : ids) {
        TempDataHome home;
        auto folder = home.data_folder();
        write_text(folder / "maps" / "keep" / "thumb.jpg", "x");
        write_text(folder / "maps" / "a" / "b" / "thumb.jpg", "x");
        write_text(folder / "sibling" / "file", "x");
        ASSERT_TRUE(delete_from_catalogue(folder, id)) << id;
        EXPECT_TRUE(std::filesystem::exists(folder / "maps" / "keep" / "thumb.jpg")) << id;
        EXPECT_TRUE(std::filesystem::exists(folder / "maps" / "a" / "b" / "thumb.jpg")) << id;
        EXPECT_TRUE(std::filesystem::exists(folder / "sibling" / "file")) << id;
        EXPECT_TRUE(std::filesystem::exists(folder / "library.json")) << id;
    }
}

TEST(CatalogueChanges, ALibraryJsonThatIsNotARegularFileReadsEmptyAndIsNeverReplaced) {
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> cases = {
        {"folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file / "blocker"); }},
#ifndef _WIN32
        // With no writer a plain read would wait for ever.
        {"named pipe", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
#endif
    };
    for (const auto& [label, make] : cases) {
        TempDataHome home;
        auto folder = home.data_folder();
        write_text(folder / "maps" / "a" / "thumb.jpg", "x");
        make(folder / "library.json");
        EXPECT_TRUE(load_catalogue(folder).empty()) << label;
        for (auto change : {delete_from_catalogue(folder, "a"), add_to_catalogue(folder, record("b"))}) {
            ASSERT_FALSE(change) << label;
            EXPECT_EQ(change.error(), "Каталог карт library.json не является обычным файлом, изменения не сохранены")
                << label;
        }
        EXPECT_TRUE(std::filesystem::exists(folder / "maps" / "a" / "thumb.jpg")) << label;
        EXPECT_FALSE(std::filesystem::is_regular_file(folder / "library.json")) << label;
    }
}

constexpr int per_writer = 50;

// A process of its own adding 50 records; the argument is "<prefix>\n<data folder>".
PLEXORA_TEST_ROLE(add_records) {
    const auto split = argument.find('\n');
    const std::filesystem::path folder = testing::utf8_path(argument.substr(split + 1));
    testing::report_ready();
    for (int i = 0; i < per_writer; ++i)
        if (!add_to_catalogue(folder, record(argument.substr(0, split) + std::to_string(i)))) return 1;
    return 0;
}

TEST(CatalogueConcurrency, NoRecordLostAcrossThreadsAndProcesses) {
    TempDataHome home;
    auto folder = home.data_folder();
    auto add_many = [&](const std::string& prefix) {
        for (int i = 0; i < per_writer; ++i) ASSERT_TRUE(add_to_catalogue(folder, record(prefix + std::to_string(i))));
    };
    std::vector<testing::ChildProcess> children;
    for (int p = 0; p < 2; ++p)
        children.push_back(testing::ChildProcess::start_role("add_records", 'p' + std::to_string(p) + "-\n" + testing::utf8_text(folder)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(add_many, 't' + std::to_string(t) + "-");
    for (auto& thread : threads) thread.join();
    for (auto& child : children) EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(load_catalogue(folder).size(), static_cast<size_t>(10 * per_writer));
}

// Saves two catalogues in turn until it is killed, reporting each save it begins.
PLEXORA_TEST_ROLE(save_forever) {
    const std::filesystem::path folder = testing::utf8_path(argument);
    std::vector<MapMeta> small{record("small")};
    std::vector<MapMeta> large;
    for (int i = 0; i < 20000; ++i) large.push_back(record("large-" + std::to_string(i), std::string(40, 'n')));
    for (int i = 0;; ++i) {
        testing::report_ready();
        (void)save_catalogue(folder, i % 2 ? small : large);
    }
}

TEST(CatalogueDurability, ProcessKilledWhileSavingLeavesAReadableCatalogue) {
    TempDataHome home;
    auto folder = home.data_folder();
    std::vector<MapMeta> small{record("small")};
    std::vector<MapMeta> large;
    for (int i = 0; i < 20000; ++i) large.push_back(record("large-" + std::to_string(i), std::string(40, 'n')));
    ASSERT_TRUE(save_catalogue(folder, small));
    for (int round = 0; round < 20; ++round) {
        auto writer = testing::ChildProcess::start_role("save_forever", testing::utf8_text(folder));
        ASSERT_TRUE(writer.ready());
        // Kill the writer somewhere inside one of its first saves.
        for (int seen = 1; seen <= round % 3; ++seen) ASSERT_TRUE(writer.next_report());
        writer.kill();
        auto parsed = parse_catalogue(read_text(folder / "library.json"));
        ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
        EXPECT_TRUE(*parsed == small || *parsed == large) << "round " << round;
    }
}

}  // namespace
}  // namespace plexora
