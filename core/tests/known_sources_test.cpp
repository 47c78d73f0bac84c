#include <gtest/gtest.h>

#include <sodium.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <array>
#include <future>
#include <set>

#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/known_sources.hpp"
#include "commands/commands.hpp"
#include "conversion/conversion_job.hpp"
#include "conversion/source_fingerprint.hpp"
#include "pdf_fixtures.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;

std::string one_shot_hash(const std::string& bytes) {
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    std::array<char, digest.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

MapMeta record(const std::string& id, const std::string& name = "План") {
    return MapMeta{.id = id, .name = name, .width = 1, .height = 1, .tile_size = 256, .max_level = 0, .tile_count = 1,
                   .created_at = 1};
}

SourceFingerprint fingerprint_of(char fill) { return {.size = 10, .hash = std::string(64, fill)}; }

TEST(SourceFingerprint, StreamedPiecesHashLikeTheWholeFile) {
    TempDataHome home;
    ASSERT_GE(sodium_init(), 0);
    // Empty, short, and across several pieces with a short last one.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{(3u << 20) + 7}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
        const auto path = home.root() / "source.pdf";
        testing::write_text(path, bytes);
        auto fingerprint = fingerprint_file(path);
        ASSERT_TRUE(fingerprint) << fingerprint.error();
        EXPECT_EQ(*fingerprint, (SourceFingerprint{.size = size, .hash = one_shot_hash(bytes)})) << size;
    }
}

TEST(SourceFingerprint, OnlyRegularFilesAreReadAndACancelStopsTheReading) {
    TempDataHome home;
    std::vector<std::filesystem::path> odd_files = {home.root(), home.root() / "missing.pdf"};
#ifndef _WIN32
    // Refused at once: nobody ever writes into this pipe.
    odd_files.push_back(home.root() / "pipe.pdf");
    ASSERT_EQ(::mkfifo(odd_files.back().c_str(), 0600), 0);
#endif
    for (const auto& odd : odd_files) EXPECT_FALSE(fingerprint_file(odd)) << odd;

    const auto large = home.root() / "large.pdf";
    testing::write_text(large, std::string(3u << 20, 'x'));
    const std::atomic<bool> cancelled{true};
    auto stopped = fingerprint_file(large, &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Конвертация отменена");
}

TEST(KnownSources, OnlyMapsStillListedMatchAndOthersAreDroppedAtTheNextWrite) {
    TempDataHome home;
    std::filesystem::create_directories(home.data_folder());
    KnownSources sources(home.data_folder());
    ASSERT_TRUE(sources.remember(record("a"), fingerprint_of('1'), {record("a")}));
    ASSERT_TRUE(sources.remember(record("b", "Другой"), fingerprint_of('2'), {record("a"), record("b", "Другой")}));

    EXPECT_EQ(sources.find(fingerprint_of('2'), {record("a"), record("b", "Другой")}), record("b", "Другой"));
    EXPECT_EQ(sources.find(fingerprint_of('1'), {record("b")}), std::nullopt);
    EXPECT_EQ(sources.find({.size = 11, .hash = std::string(64, '1')}, {record("a")}), std::nullopt);
    EXPECT_EQ(sources.find(fingerprint_of('3'), {record("a"), record("b")}), std::nullopt);

    // "a" is gone from the library.
    ASSERT_TRUE(sources.remember(record("c"), fingerprint_of('3'), {record("b"), record("c")}));
    const Json stored = Json::parse(testing::read_text(home.data_folder() / "sources.json"));
    EXPECT_EQ(stored, Json({{"b", {{"size", 10}, {"hash", std::string(64, '2')}, {"name", "Другой"}}},
                            {"c", {{"size", 10}, {"hash", std::string(64, '3')}, {"name", "План"}}}}));
    EXPECT_EQ(sources.imported_name("b"), "Другой");
    EXPECT_EQ(sources.imported_name("a"), std::nullopt);
    // Written whole by a rename: nothing is left beside it but the lock.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_folder()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"sources.json", "state.lock"}));
}

// A library.json that is damaged or gone lists nothing, yet the maps are
// still on disk and come back at the next start: their fingerprints stay.
TEST(KnownSources, MapsWithAFolderKeepTheirEntriesWhenTheLibraryListsNothing) {
    TempDataHome home;
    std::filesystem::create_directories(home.data_folder() / "maps" / "a");
    KnownSources sources(home.data_folder());
    ASSERT_TRUE(sources.remember(record("a"), fingerprint_of('1'), {record("a")}));
    ASSERT_TRUE(sources.remember(record("b"), fingerprint_of('2'), {record("a"), record("b")}));
    ASSERT_TRUE(sources.remember(record("c"), fingerprint_of('3'), {record("c")}));
    const Json stored = Json::parse(testing::read_text(home.data_folder() / "sources.json"));
    EXPECT_TRUE(stored.contains("a"));
    EXPECT_FALSE(stored.contains("b"));
    EXPECT_TRUE(stored.contains("c"));
}

// A value nested far deeper than any entry crashed the rewrite once the map
// was recorded; it is left out and the other entries stay.
TEST(KnownSources, ADeeplyNestedValueIsLeftOutAndTheRestKept) {
    TempDataHome home;
    std::filesystem::create_directories(home.data_folder());
    const std::string hash(64, '1');
    const std::size_t depth = 100000;
    testing::write_text(home.data_folder() / "sources.json",
                        R"({"a": {"size": 10, "hash": ")" + hash + R"("}, "deep": )" + std::string(depth, '[') +
                            std::string(depth, ']') + "}");
    KnownSources sources(home.data_folder());
    EXPECT_EQ(sources.find(fingerprint_of('1'), {record("a")}), record("a"));
    ASSERT_TRUE(sources.remember(record("deep"), fingerprint_of('2'), {record("a"), record("deep")}));
    const Json stored = Json::parse(testing::read_text(home.data_folder() / "sources.json"));
    EXPECT_EQ(stored["deep"], Json({{"size", 10}, {"hash", std::string(64, '2')}, {"name", "План"}}));
    EXPECT_TRUE(stored.contains("a"));
}

TEST(KnownSources, ABadFileOrBadEntriesReadAsUnknown) {
    TempDataHome home;
    std::filesystem::create_directories(home.data_folder());
    const std::string hash(64, '1');
    const std::vector<std::string> texts = {
        "not json",
        "[]",
        R"({"a": "x"})",
        R"({"a": {"size": -10, "hash": ")" + hash + R"("}})",
        R"({"a": {"size": 10, "hash": ")" + std::string(64, 'A') + R"("}})",
        R"({"a": {"size": 10, "hash": "123"}})",
        R"({"a": {"size": 10}})",
        R"({"a": {"size": 10, "hash": ")" + hash + R"("}, "a": {"size": 10, "hash": ")" + hash + R"("}})",
    };
    for (const auto& text : texts) {
        testing::write_text(home.data_folder() / "sources.json", text);
        KnownSources sources(home.data_folder());
        EXPECT_EQ(sources.find(fingerprint_of('1'), {record("a")}), std::nullopt) << text;
        ASSERT_TRUE(sources.remember(record("b"), fingerprint_of('2'), {record("a"), record("b")})) << text;
        EXPECT_EQ(Json::parse(testing::read_text(home.data_folder() / "sources.json")),
                  Json({{"b", {{"size", 10}, {"hash", std::string(64, '2')}, {"name", "План"}}}}))
            << text;
    }
}

// Through the queue as the page uses it.
struct ImportCall {
    CallOutcome outcome;
    Json finished;
};

ImportCall import(const CommandLayer& layer, const std::shared_ptr<testing::RecordingSink>& sink, const Json& args) {
    std::promise<CallOutcome> replied;
    layer.dispatch("convert_pdf", args, [&replied](CallOutcome outcome) { replied.set_value(std::move(outcome)); });
    ImportCall call{replied.get_future().get(), Json()};
    std::lock_guard lock(sink->mutex);
    for (const auto& [event, payload] : sink->events)
        if (event == "convert-finished") call.finished = Json::parse(payload);
    return call;
}

TEST(KnownSources, TheSameBytesImportedAgainAreADuplicateUnlessAllowed) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    pdf.add_raw_image(300, 200, "/DeviceGray", std::string(300 * 200, '\x40'));
    const auto first = home.root() / "plan.pdf";
    const auto copy = home.root() / testing::utf8_path("копия.pdf");
    pdf.save(first);
    std::filesystem::copy_file(first, copy);
    auto sink = std::make_shared<testing::RecordingSink>();
    CommandLayer layer{AppHandle{sink}};
    register_convert_pdf(layer);

    auto original = import(layer, sink, Json{{"path", first.string()}});
    ASSERT_TRUE(original.outcome) << original.outcome.error();
    const auto id = (*original.outcome)["id"].get<std::string>();

    auto again = import(layer, sink, Json{{"path", copy.string()}});
    ASSERT_FALSE(again.outcome);
    EXPECT_EQ(again.outcome.error(), Json("Эта карта уже есть в библиотеке: «plan»"));
    EXPECT_EQ(again.finished["duplicate"], Json({{"id", id}, {"name", "plan"}}));
    EXPECT_EQ(again.finished["ok"], false);
    EXPECT_EQ(load_catalogue(home.data_folder()).size(), 1u);

    auto allowed = import(layer, sink, Json{{"path", copy.string()}, {"allow_duplicate", true}});
    ASSERT_TRUE(allowed.outcome) << allowed.outcome.error();
    EXPECT_FALSE(allowed.finished.contains("duplicate"));
    EXPECT_EQ(load_catalogue(home.data_folder()).size(), 2u);

    // With both copies deleted the file is new again.
    for (const auto& map : load_catalogue(home.data_folder())) ASSERT_TRUE(delete_from_catalogue(home.data_folder(), map.id));
    EXPECT_TRUE(import(layer, sink, Json{{"path", first.string()}}).outcome);
}

}  // namespace
}  // namespace plexora
