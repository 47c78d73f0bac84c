/*
 * Checks renaming a map at three levels: the rule for a typed name, the rewrite of library.json,
 * and the command that wraps both. A typed name is trimmed and checked first, and the record is
 * then looked up by id and the catalogue saved with that one name changed. Each test works in its
 * own temporary data folder and compares the file with the serialised records, so a stray change
 * to another field or record shows up. Refusals are compared by their exact text, and the file
 * must then be as it was.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "catalogue/map_naming.hpp"
#include "commands/commands.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::read_text;
using testing::TempDataHome;
using testing::write_text;

// Filled by position, so the order of MapMeta's members matters here. The command test below
// spells out the same numbers as JSON; change both together.
MapMeta record(std::string id, std::string name = "plan") {
    return MapMeta{std::move(id), std::move(name), 20000, 14000, 256, 7, 4500, 1700000000123};
}


// Counts pieces, not bytes: repeat("Ж", 255) is 255 characters but 510 bytes, which is what tells
// a limit on characters from one on bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Written out here rather than taken from a header, unlike unknown_map_text, so rewording a
// message in the catalogue code fails these tests.
constexpr std::string_view too_long_text = "Название карты длиннее 255 знаков";
constexpr std::string_view empty_text = "Название карты не может быть пустым";
constexpr std::string_view control_text = "Название карты не может содержать управляющие символы";
constexpr std::string_view not_utf8_text = "Название карты должно быть текстом в UTF-8";

TEST(MapName, TypedNamesAreTrimmedAndCheckedByCharactersNotBytes) {
    using namespace std::string_literals;
    struct Case {
        std::string typed;
        std::optional<std::string> stored;  // nullopt: refused with `refusal`
        // Empty by default, so that rows with an accepted name can leave it out.
        std::string_view refusal = {};
    };
    // The limit of 255 applies after trimming: 255 letters between two spaces pass, although 257
    // characters were typed. Yet 5000 spaces and one letter are refused as too long, not trimmed
    // to "x", so very long input is turned away by its typed length. U+2028 is dropped at the ends
    // but refused inside a name. The s suffix on "a\0b" keeps the zero byte; a plain literal would
    // arrive as just "a".
    const std::vector<Case> cases = {
        {"Генплан", "Генплан"},
        {"  Генплан 2024\t\n", "Генплан 2024"},
        {"\u00a0\u3000Зона\u00a0А\u2003", "Зона\u00a0А"},  // no-break and wide spaces at the ends only
        {"a  b", "a  b"},
        {repeat("Ж", 255), repeat("Ж", 255)},  // 510 bytes, 255 characters
        {repeat("🗺", 255), repeat("🗺", 255)},
        {" " + repeat("x", 255) + " ", repeat("x", 255)},
        {repeat("Ж", 256), std::nullopt, too_long_text},
        {repeat(" ", 5000) + "x", std::nullopt, too_long_text},
        {"", std::nullopt, empty_text},
        {" \t\n\u00a0\u2028", std::nullopt, empty_text},
        {"a\nb", std::nullopt, control_text},
        {"a\0b"s, std::nullopt, control_text},
        {"a\x7f", std::nullopt, control_text},
        {"a\u0085b", std::nullopt, control_text},  // C1 next line
        {"a\u2028b", std::nullopt, control_text},
        {"a\xff", std::nullopt, not_utf8_text},
        {"\xc0\xaf", std::nullopt, not_utf8_text},      // overlong "/"
        {"\xed\xa0\x80", std::nullopt, not_utf8_text},  // a surrogate
        {"Ж\xd0", std::nullopt, not_utf8_text},         // cut short
        {"\xf4\x90\x80\x80", std::nullopt, not_utf8_text},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        auto checked = checked_map_name(c.typed);
        if (c.stored) {
            ASSERT_TRUE(checked) << c.typed << ": " << checked.error();
            EXPECT_EQ(*checked, *c.stored);
        } else {
            // Only the first 40 bytes are printed, since a typed name here can be 5001 bytes long.
            ASSERT_FALSE(checked) << c.typed.substr(0, 40) << " → " << *checked;
            EXPECT_EQ(checked.error(), c.refusal) << c.typed;
        }
    }
}

TEST(MapRename, ChangesOnlyTheNameOfThatIdAndKeepsEveryOtherByte) {
    TempDataHome home;
    const auto folder = home.data_folder();
    const std::vector<MapMeta> before = {record("a", "Первая"), record("b", "Вторая"), record("c", "Третья")};
    ASSERT_TRUE(save_catalogue(folder, before));
    // Taken before the rename, because equal text alone could not tell a replaced file from one
    // overwritten in place.
    const auto inode_before = testing::file_identity(folder / "library.json");

    auto renamed = rename_in_catalogue(folder, "b", "  Генплан «Север»  ");
    ASSERT_TRUE(renamed) << renamed.error();
    // The returned record carries the trimmed name, the same one that is stored.
    EXPECT_EQ(*renamed, record("b", "Генплан «Север»"));

    auto expected = before;
    expected[1].name = "Генплан «Север»";
    EXPECT_EQ(read_text(folder / "library.json"), serialize_catalogue(expected));
    // Written beside and renamed over, never rewritten in place: a crash leaves
    // the old or the new file, and nothing else is left in the folder.
    EXPECT_NE(testing::file_identity(folder / "library.json"), inode_before);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, hence the sort. The lock file is expected to stay behind
    // after the rename; a leftover temporary file would make a third name.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"library.json", "library.lock"}));
}

TEST(MapRename, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        const char* label;
        std::string library;  // library.json's text before
        std::string id;
        std::string name;
        std::string refusal;
    };
    const std::string good = serialize_catalogue({record("a", "Первая"), record("b", "Вторая")});
    const std::vector<Case> cases = {
        {"unknown id", good, "zzz", "Новое", std::string(unknown_map_text)},
        {"id differing in case", good, "A", "Новое", std::string(unknown_map_text)},
        {"empty name", good, "a", "   ", std::string(empty_text)},
        {"control character", good, "a", "a\tb", std::string(control_text)},
        {"too long", good, "a", repeat("я", 256), std::string(too_long_text)},
        // The records of a broken file are unknown: nothing is renamed, the
        // file stays for the user to repair and no copy is made.
        {"unparsable file", "[{\"id\": \"a\",}]", "a", "Новое",
         "Каталог карт library.json повреждён, изменения не сохранены"},
        {"empty file", "", "a", "Новое", "Каталог карт library.json повреждён, изменения не сохранены"},
    };
    for (const auto& c : cases) {
        TempDataHome home;
        const auto folder = home.data_folder();
        write_text(folder / "library.json", c.library);
        // The text alone would not reveal a file saved again with the same bytes; the write time
        // can.
        const auto written = std::filesystem::last_write_time(folder / "library.json");
        auto renamed = rename_in_catalogue(folder, c.id, c.name);
        ASSERT_FALSE(renamed) << c.label;
        EXPECT_EQ(renamed.error(), c.refusal) << c.label;
        EXPECT_EQ(read_text(folder / "library.json"), c.library) << c.label;
        EXPECT_EQ(std::filesystem::last_write_time(folder / "library.json"), written) << c.label;
        // Everything but the lock file is counted, so 1 means library.json alone, with neither a
        // temporary file nor a copy of the damaged one beside it.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files += entry.path().filename() != "library.lock";
        EXPECT_EQ(files, 1u) << c.label;
    }
}

TEST(MapRename, NoDataFolderOrAPipeForLibraryJsonRefusesWithoutTouchingAnything) {
    TempDataHome home;
    const auto folder = home.data_folder();
    // A missing catalogue holds no maps, so the answer is an unknown map, whereas an existing but
    // empty file counts as damaged. The refusal must come without creating the folder, even for
    // the lock file.
    auto renamed = rename_in_catalogue(folder, "a", "Новое");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), unknown_map_text);
    EXPECT_FALSE(std::filesystem::exists(folder));

#ifndef _WIN32
    std::filesystem::create_directories(folder);
    // With no writer a plain read would wait for ever.
    ASSERT_EQ(::mkfifo((folder / "library.json").c_str(), 0600), 0);
    // The file's kind has to be checked before it is read: if that is lost, this call hangs
    // instead of failing.
    renamed = rename_in_catalogue(folder, "a", "Новое");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "Каталог карт library.json не является обычным файлом, изменения не сохранены");
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "library.json"));
#endif
}

// A rename reads all the records, changes one and writes them all back. If the lock did not span
// the whole cycle, an add landing between the read and the write would vanish from the file.
TEST(MapRename, RenamesUnderTheCatalogueLockSoConcurrentAddsAreNeverLost) {
    TempDataHome home;
    const auto folder = home.data_folder();
    ASSERT_TRUE(add_to_catalogue(folder, record("renamed", "0")));
    constexpr int adds_per_thread = 40;
    std::vector<std::thread> adders;
    // The thread number is copied, since the loop changes it while the threads run. It also keeps
    // the ids apart, from "0-0" to "2-39", so no add meets the id of another.
    for (int t = 0; t < 3; ++t)
        adders.emplace_back([&, t] {
            for (int i = 0; i < adds_per_thread; ++i)
                ASSERT_TRUE(add_to_catalogue(folder, record(std::to_string(t) + "-" + std::to_string(i))));
        });
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(rename_in_catalogue(folder, "renamed", std::to_string(i)));
    for (auto& adder : adders) adder.join();

    auto records = load_catalogue(folder);
    // 1 + 3 × 40 = 121 records, counted only after every adder has been joined.
    EXPECT_EQ(records.size(), 1u + 3 * adds_per_thread);
    auto renamed = std::ranges::find(records, std::string("renamed"), &MapMeta::id);
    ASSERT_NE(renamed, records.end());
    EXPECT_EQ(renamed->name, "100");
}

// The outcome is read as soon as dispatch returns, and the callback writes to a local variable. So
// this helper suits only commands that reply before dispatch returns.
CallOutcome call(const CommandLayer& layer, std::string_view name, const Json& args) {
    std::optional<CallOutcome> outcome;
    layer.dispatch(name, args, [&](CallOutcome o) { outcome = std::move(o); });
    return *outcome;
}

TEST(RenameMapCommand, RepliesWithTheRenamedRecordAndChecksItsArguments) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {record("a", "Старое")}));
    // The layer is given no folder: it has to reach the temporary one through AppHandle, which the
    // load further down confirms.
    CommandLayer layer{AppHandle{}};

    auto outcome = call(layer, "rename_map", Json{{"id", "a"}, {"name", " Новое "}});
    ASSERT_TRUE(outcome) << outcome.error();
    // Compared as text, which also fixes the order of the keys and the compact form.
    EXPECT_EQ(to_compact_json(*outcome),
              R"({"id":"a","name":"Новое","width":20000,"height":14000,"tile_size":256,"max_level":7,)"
              R"("tile_count":4500,"created_at":1700000000123})");
    EXPECT_EQ(load_catalogue(home.data_folder()), std::vector{record("a", "Новое")});

    // The first three rows fail on the arguments themselves, each message naming the key at fault;
    // the last two have well-formed arguments and get the catalogue's own refusals.
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json{{"name", "x"}}, "invalid args `id` for command `rename_map`: command rename_map missing required key id"},
        {Json{{"id", "a"}}, "invalid args `name` for command `rename_map`: command rename_map missing required key name"},
        {Json{{"id", "a"}, {"name", 5}},
         "invalid args `name` for command `rename_map`: invalid type: integer `5`, expected a string"},
        {Json{{"id", "b"}, {"name", "x"}}, std::string(unknown_map_text)},
        {Json{{"id", "a"}, {"name", ""}}, std::string(empty_text)},
    };
    for (const auto& [args, text] : refused) {
        auto failed = call(layer, "rename_map", args);
        ASSERT_FALSE(failed) << args.dump();
        // The error is a bare JSON string, not an object with a message inside.
        EXPECT_EQ(failed.error(), Json(text));
    }
    // Still the name from the one successful call, so no refusal changed the record.
    EXPECT_EQ(load_catalogue(home.data_folder()), std::vector{record("a", "Новое")});
}

}  // namespace
}  // namespace plexora
