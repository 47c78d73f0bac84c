#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "conversion/conversion_job.hpp"
#include "catalogue/map_naming.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;

const std::string not_found =
    "В PDF не найдено поддерживаемое изображение карты. Поддерживаются PDF, где карта — встроенная картинка "
    "(JPEG или несжатый растр).";

struct RecordingSink final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    Status deliver(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
        return {};
    }
};

std::vector<std::filesystem::path> map_folders(const TempDataHome& home) {
    std::vector<std::filesystem::path> folders;
    if (!std::filesystem::exists(home.data_folder() / "maps")) return folders;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_folder() / "maps")) folders.push_back(entry.path());
    return folders;
}

std::string text_only_pdf(const TempDataHome& home) {
    testing::PdfBuilder pdf;
    pdf.add_stream("<< >>", "BT (legend) Tj ET");
    auto path = home.root() / "Генплан.pdf";
    pdf.save(path);
    return path.string();
}

struct ThreadedCall {
    CallOutcome outcome;
    std::thread::id replied_on;
};

ThreadedCall call_and_wait(const CommandLayer& layer, const Json& args) {
    std::promise<ThreadedCall> promise;
    auto future = promise.get_future();
    layer.dispatch("convert_pdf", args, [&promise](CallOutcome outcome) {
        promise.set_value(ThreadedCall{std::move(outcome), std::this_thread::get_id()});
    });
    return future.get();
}

TEST(MapNaming, NameIsTheFileNameWithoutItsLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Карты\\Генплан.pdf", "Генплан"},
        {"C:\\x\\plan.final.pdf", "plan.final"},
        {"/home/user/plan.PDF", "plan"},
        {"/home/user/archive.tar.gz", "archive.tar"},
        {"/home/user/.pdf", ".pdf"},
        {"/home/user/plan.", "plan"},
        {"/home/user/plan", "plan"},
        {"/home/user/maps//", "maps"},
        {"a.b/c", "c"},
        {"plan.pdf", "plan"},
        {"/home/user/..", "Карта"},
        {"/home/user/.", "Карта"},
        {"..", "Карта"},
        {"", "Карта"},
        {"/", "Карта"},
        {"C:\\", "Карта"},
        {"C:", "Карта"},
        {"/x/\xff" "a.pdf", "\xef\xbf\xbd" "a"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(derive_map_name(path), name) << path;
}

TEST(MapNaming, IdsAreRandomVersionFourUuids) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = make_map_id();
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ConversionJob, APdfWithoutAPictureLeavesNoMapFolderAndNoRecord) {
    TempDataHome home;
    auto sink = std::make_shared<RecordingSink>();
    auto meta = run_conversion(AppHandle(sink), text_only_pdf(home));
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), not_found);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, "convert-stage");
    EXPECT_EQ(sink->events[0].second, "\"Извлечение изображения из PDF…\"");
    EXPECT_TRUE(map_folders(home).empty());
    EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "library.json"));
}

TEST(ConversionJob, AFailureAfterEveryTileIsWrittenRemovesTheMapFolder) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    pdf.add_raw_image(600, 300, "/DeviceGray", std::string(600 * 300, '\x40'));
    const auto path = home.root() / "plan.pdf";
    pdf.save(path);
    // The record cannot be added: a folder stands where library.json belongs.
    std::filesystem::create_directories(home.data_folder() / "library.json" / "x");
    auto sink = std::make_shared<RecordingSink>();
    auto meta = run_conversion(AppHandle(sink), path.string());
    ASSERT_FALSE(meta);
    EXPECT_NE(meta.error().find("library.json"), std::string::npos) << meta.error();
    EXPECT_EQ(sink->events.back().first, "convert-progress");
    EXPECT_TRUE(map_folders(home).empty());
}

TEST(ConversionJob, ConvertPdfRunsOnItsOwnThreadAndCountsItsRunningJobs) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    auto jobs = std::make_shared<ConversionJobs>();
    register_convert_pdf(layer, jobs);
    const auto pdf = text_only_pdf(home);
    for (int i = 0; i < 2; ++i) {
        auto call = call_and_wait(layer, Json{{"path", pdf}});
        ASSERT_FALSE(call.outcome);
        EXPECT_EQ(call.outcome.error(), Json(not_found));
        EXPECT_NE(call.replied_on, std::this_thread::get_id());
        // Counted as finished before the reply is sent.
        EXPECT_EQ(jobs->running(), 0u);
    }
    EXPECT_TRUE(map_folders(home).empty());

    auto missing = call_and_wait(layer, Json{{"path", (home.root() / "nothing.pdf").string()}});
    ASSERT_FALSE(missing.outcome);
    EXPECT_EQ(missing.outcome.error(), Json("Не удалось открыть PDF: No such file or directory (os error 2)"));
}

TEST(ConversionJob, BadArgumentsAreRejectedBeforeAnyWork) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    register_convert_pdf(layer);
    auto call = call_and_wait(layer, Json{{"path", 7}});
    ASSERT_FALSE(call.outcome);
    EXPECT_EQ(call.outcome.error(),
              Json("invalid args `path` for command `convert_pdf`: invalid type: integer `7`, expected a string"));
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(ConversionJob, ASuccessfulConversionSendsItsStagesAndIsCatalogued) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    pdf.add_raw_image(300, 200, "/DeviceRGB", std::string(300 * 200 * 3, '\x40'));
    const auto path = home.root() / "plan.final.pdf";
    pdf.save(path);
    auto sink = std::make_shared<RecordingSink>();
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto meta = run_conversion(AppHandle(sink), path.string());
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->name, "plan.final");
    EXPECT_EQ(meta->width, 300u);
    EXPECT_EQ(meta->height, 200u);
    EXPECT_EQ(meta->tile_size, 256u);
    EXPECT_GE(meta->created_at, static_cast<std::uint64_t>(before));
    ASSERT_GE(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[0], (std::pair<std::string, std::string>{"convert-stage", "\"Извлечение изображения из PDF…\""}));
    EXPECT_EQ(sink->events[1], (std::pair<std::string, std::string>{"convert-stage", "\"Нарезка тайлов…\""}));
    for (std::size_t i = 2; i < sink->events.size(); ++i) EXPECT_EQ(sink->events[i].first, "convert-progress");
    EXPECT_TRUE(std::filesystem::exists(home.data_folder() / "maps" / meta->id / "thumb.jpg"));
    auto records = load_catalogue(home.data_folder());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], *meta);
}

}  // namespace
}  // namespace plexora
