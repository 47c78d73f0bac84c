/*
 * Runs conversions on small PDFs built on the spot and checks the replies, events, map folders and
 * library records they leave. Some tests call `run_conversion` directly and get its result on
 * their own thread; others dispatch `convert_pdf`, whose job runs on the queue's thread, and block
 * on a promise until the reply comes. Events arrive on the thread that sends them, so what a
 * queued job's events collect is guarded by a mutex and read after the reply. A failed or
 * cancelled conversion must leave neither a map folder nor a record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "conversion/conversion_job.hpp"
#include "conversion/source_fingerprint.hpp"
#include "pdf/pdf_extract.hpp"
#include "catalogue/map_naming.hpp"
#include "pdf_fixtures.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

// The record a conversion added, or why there is none.
Result<MapMeta> meta_of(Result<ConvertedMap> converted) {
    // Passes the error text on unchanged, so that tests can compare it in full.
    if (!converted) return fail(converted.error());
    return converted->meta;
}


using testing::TempDataHome;

const std::string& not_found = testing::not_found_text;

using testing::RecordingSink;

// A missing maps folder gives an empty list, because `directory_iterator` would throw on it.
// Callers therefore treat "never created" and "created but empty" alike.
std::vector<std::filesystem::path> map_folders(const TempDataHome& home) {
    std::vector<std::filesystem::path> folders;
    if (!std::filesystem::exists(home.data_folder() / "maps")) return folders;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_folder() / "maps")) folders.push_back(entry.path());
    return folders;
}

// The file opens as a PDF but holds only a text stream, so a conversion gets as far as looking for
// a picture and fails there.
std::string text_only_pdf(const TempDataHome& home) {
    testing::PdfBuilder pdf;
    pdf.add_stream("<< >>", "BT (legend) Tj ET");
    auto path = home.root() / testing::utf8_path("Генплан.pdf");
    pdf.save(path);
    return path.string();
}

// Hands each event to `on_event` as it is delivered, on the sending thread.
struct WatchingSink final : EventSink {
    // Must be set before the first event, since calling an empty `std::function` throws. It runs
    // inside the job, so a callback that blocks also holds the job where it is.
    std::function<void(std::string_view, const std::string&)> on_event;
    Status deliver(std::string_view event, std::string payload) override {
        on_event(event, payload);
        return {};
    }
};

std::filesystem::path small_map_pdf(const TempDataHome& home, const std::string& name) {
    testing::PdfBuilder pdf;
    // One byte per grey pixel, 600 × 300 = 180000 bytes. Both sides exceed the 256-pixel tile, so
    // the picture needs more than one tile each way.
    pdf.add_raw_image(600, 300, "/DeviceGray", std::string(600 * 300, '\x40'));
    const auto path = home.root() / testing::utf8_path(name);
    pdf.save(path);
    return path;
}

// The command has to reply before `dispatch` returns, because the answer goes into a local. It is
// also called from inside an event callback, so listing must work while an event is being
// delivered.
Json list_conversions(const CommandLayer& layer) {
    Json running;
    layer.dispatch("list_conversions", Json::object(), [&running](CallOutcome outcome) { running = *outcome; });
    return running;
}

struct ThreadedCall {
    CallOutcome outcome;
    // Lets a test tell a reply sent from the queue's thread from one sent on its own.
    std::thread::id replied_on;
};

// Works whichever thread replies: a rejection sent during `dispatch` is already stored when `get`
// is called, and a later reply is waited for. The promise may be a local because the function does
// not return before the reply.
ThreadedCall call_and_wait(const CommandLayer& layer, const Json& args) {
    std::promise<ThreadedCall> promise;
    auto future = promise.get_future();
    layer.dispatch("convert_pdf", args, [&promise](CallOutcome outcome) {
        promise.set_value(ThreadedCall{std::move(outcome), std::this_thread::get_id()});
    });
    return future.get();
}

TEST(MapNaming, NameIsTheFileNameWithoutItsLastExtension) {
    // Both slashes and backslashes separate folders on every platform, and trailing ones are
    // skipped, so "/home/user/maps//" gives "maps". Only the last extension goes: "archive.tar.gz"
    // gives "archive.tar". A leading dot does not start an extension. When nothing usable is left,
    // as for ".." or "C:", the name is "Карта". A byte that is not valid UTF-8 becomes the
    // replacement character; its literal is split in two so that the following "a" is not read as
    // part of the hex escape.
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
    // The fixed 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of
    // the fourth marks the variant. `regex_match` needs the whole id to fit, so nothing may stand
    // before or after it.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = make_map_id();
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    // The set drops repeats, so 64 entries mean that all 64 ids differed.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ConversionJob, APdfWithoutAPictureLeavesNoMapFolderAndNoRecord) {
    TempDataHome home;
    auto sink = std::make_shared<RecordingSink>();
    auto meta = meta_of(run_conversion(AppHandle(sink), text_only_pdf(home)));
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), not_found);
    // One event means the conversion ended in its first stage, before any tile work was announced.
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, "convert-stage");
    // Run directly, the payload is a bare JSON string, quotes included; jobs on the queue send an
    // object with the job number instead.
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
    auto meta = meta_of(run_conversion(AppHandle(sink), path.string()));
    ASSERT_FALSE(meta);
    EXPECT_NE(meta.error().find("library.json"), std::string::npos) << meta.error();
    // The last event being progress shows that tiling had begun when the failure came, so there
    // really was a map folder to remove.
    EXPECT_EQ(sink->events.back().first, "convert-progress");
    EXPECT_TRUE(map_folders(home).empty());
}

TEST(ConversionJob, ConvertPdfRunsOnTheQueuesThreadAndCountsItsUnfinishedJobs) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    // Kept by the test as well as given to the layer, so that it can ask for the number of
    // unfinished jobs.
    auto jobs = make_conversion_jobs();
    register_convert_pdf(layer, jobs);
    const auto pdf = text_only_pdf(home);
    // The second round shows that a failed job does not stop the queue from taking the next one.
    for (int i = 0; i < 2; ++i) {
        auto call = call_and_wait(layer, Json{{"path", pdf}});
        ASSERT_FALSE(call.outcome);
        EXPECT_EQ(call.outcome.error(), Json(not_found));
        EXPECT_NE(call.replied_on, std::this_thread::get_id());
        // Counted as finished before the reply is sent.
        EXPECT_EQ(jobs->unfinished(), 0u);
    }
    EXPECT_TRUE(map_folders(home).empty());

    auto missing = call_and_wait(layer, Json{{"path", (home.root() / "nothing.pdf").string()}});
    ASSERT_FALSE(missing.outcome);
    // The end of the message is the system's own wording for a missing file, so it comes from a
    // helper rather than a fixed string.
    EXPECT_EQ(missing.outcome.error(), Json("Не удалось открыть PDF: " +
                                                 testing::caused_failure_text(testing::CausedFailure::missing_file)));
}

TEST(ConversionJob, BadArgumentsAreRejectedBeforeAnyWork) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    register_convert_pdf(layer);
    auto call = call_and_wait(layer, Json{{"path", 7}});
    ASSERT_FALSE(call.outcome);
    EXPECT_EQ(call.outcome.error(),
              Json("invalid args `path` for command `convert_pdf`: invalid type: integer `7`, expected a string"));
    // The arguments are checked before a job is made, so not even the data folder appears.
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(ConversionJob, ASuccessfulConversionSendsItsStagesAndIsCatalogued) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    // Three bytes per pixel here: 300 × 200 × 3 = 180000.
    pdf.add_raw_image(300, 200, "/DeviceRGB", std::string(300 * 200 * 3, '\x40'));
    const auto path = home.root() / "plan.final.pdf";
    pdf.save(path);
    auto sink = std::make_shared<RecordingSink>();
    // A lower bound for `created_at`, in the same unit: milliseconds since the epoch.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto meta = meta_of(run_conversion(AppHandle(sink), path.string()));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->name, "plan.final");
    EXPECT_EQ(meta->width, 300u);
    EXPECT_EQ(meta->height, 200u);
    EXPECT_EQ(meta->tile_size, 256u);
    EXPECT_GE(meta->created_at, static_cast<std::uint64_t>(before));
    // Two stages and at least two progress events.
    ASSERT_GE(sink->events.size(), 4u);
    EXPECT_EQ(sink->events[0], (std::pair<std::string, std::string>{"convert-stage", "\"Извлечение изображения из PDF…\""}));
    EXPECT_EQ(sink->events[1], (std::pair<std::string, std::string>{"convert-stage", "\"Нарезка тайлов…\""}));
    for (std::size_t i = 2; i < sink->events.size(); ++i) EXPECT_EQ(sink->events[i].first, "convert-progress");
    EXPECT_TRUE(std::filesystem::exists(home.data_folder() / "maps" / meta->id / "thumb.jpg"));
    auto records = load_catalogue(home.data_folder());
    ASSERT_EQ(records.size(), 1u);
    // The record handed back must equal the stored one in every compared field, so callers need
    // not read the library again.
    EXPECT_EQ(records[0], *meta);
}


// The PDF is opened once, and its fingerprint and its picture are read
// through that opening: its name may be gone meanwhile.
TEST(ConversionJob, TheFingerprintAndThePictureAreReadThroughOneOpening) {
    TempDataHome home;
    const auto path = small_map_pdf(home, "План.pdf");
    const auto size = std::filesystem::file_size(path);

    auto opened = open_pdf_file(testing::utf8_text(path));
    ASSERT_TRUE(opened) << opened.error();
    auto fingerprint = fingerprint_file(*opened);
    ASSERT_TRUE(fingerprint) << fingerprint.error();
    EXPECT_EQ(fingerprint->size, size);
    // From here on the path serves only to name the map; the bytes must come from `opened`. On
    // Windows, removing a file that is still open works only if it was opened with delete sharing.
    std::filesystem::remove(path);
    auto meta = meta_of(run_conversion(AppHandle{}, testing::utf8_text(path), *opened));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->name, "План");
    EXPECT_EQ(meta->width, 600u);
}

TEST(ConversionJob, ACancelledJobStopsAtItsNextStepAndLeavesNothing) {
    TempDataHome home;
    const auto path = small_map_pdf(home, "plan.pdf");
    // Cancelled before it starts, and cancelled while the picture is being taken out.
    for (const bool while_extracting : {false, true}) {
        // True from the start in the first pass, and false in the second, where the first stage
        // event sets it.
        std::atomic<bool> cancelled{!while_extracting};
        auto sink = std::make_shared<WatchingSink>();
        std::vector<std::string> events;
        sink->on_event = [&](std::string_view event, const std::string&) {
            events.emplace_back(event);
            // Set from inside the event, on the thread that is converting, so the conversion meets
            // it at its next check without any timing involved.
            if (event == "convert-stage") cancelled = true;
        };
        auto meta = meta_of(run_conversion(AppHandle(sink), path.string(), &cancelled));
        ASSERT_FALSE(meta) << while_extracting;
        EXPECT_EQ(meta.error(), "Конвертация отменена");
        // Cancelled beforehand, the job sends nothing at all. Cancelled in its first stage, it
        // sends that one event and never announces the tiles.
        EXPECT_EQ(events, while_extracting ? std::vector<std::string>{"convert-stage"} : std::vector<std::string>{});
        EXPECT_TRUE(map_folders(home).empty());
        EXPECT_TRUE(load_catalogue(home.data_folder()).empty());
    }
}

TEST(ConversionJob, ListConversionsFollowsEachJobFromStartToFinish) {
    TempDataHome home;
    const auto path = small_map_pdf(home, "Генплан.pdf");
    auto sink = std::make_shared<WatchingSink>();
    CommandLayer layer{AppHandle{sink}};
    register_convert_pdf(layer);
    // What the page would be told if it asked just after each event arrived.
    std::mutex mutex;
    // Each entry pairs an event, written as its name, a space and its payload, with the list of
    // jobs as it stood at that moment.
    std::vector<std::pair<std::string, Json>> seen;
    sink->on_event = [&](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event) + " " + payload, list_conversions(layer));
    };

    EXPECT_EQ(list_conversions(layer), Json::array());
    auto call = call_and_wait(layer, Json{{"path", path.string()}});
    ASSERT_TRUE(call.outcome) << call.outcome.error();

    std::lock_guard lock(mutex);
    // One queued, one started, three stages, at least one progress and one finished make seven.
    ASSERT_GE(seen.size(), 7u);
    // Payloads are compared as text, so the keys must stand in the order in which they are sent.
    Json status = {{"id", 1},       {"name", "Генплан"}, {"path", path.string()}, {"state", "queued"},
                   {"stage", ""},   {"done", 0},         {"total", 0}};
    // Told before it joins the queue, so that nothing of its turn can come first.
    EXPECT_EQ(seen[0].first, "convert-queued " + status.dump());
    status["state"] = "running";
    EXPECT_EQ(seen[1].first, "convert-started " + status.dump());
    EXPECT_EQ(seen[1].second, Json::array({status}));
    const std::vector<std::string> stages = {"Сравнение с картами библиотеки…", "Извлечение изображения из PDF…",
                                             "Нарезка тайлов…"};
    // The stages take places 2, 3 and 4, after queued and started. The list must already show a
    // stage when its event arrives, so the job's status is updated before the event is sent.
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(seen[2 + i].first, "convert-stage " + Json({{"job", 1}, {"stage", stages[i]}}).dump());
        EXPECT_EQ(seen[2 + i].second[0]["stage"], stages[i]);
    }
    // Everything from place 5 up to the last entry is progress; the last is the finish and is
    // checked separately.
    for (std::size_t i = 5; i + 1 < seen.size(); ++i) {
        // Event names contain no space, so the payload starts just after the first one.
        auto progress = Json::parse(seen[i].first.substr(seen[i].first.find(' ') + 1));
        EXPECT_EQ(progress["job"], 1) << seen[i].first;
        EXPECT_EQ(seen[i].second[0]["done"], progress["done"]) << seen[i].first;
        EXPECT_EQ(seen[i].second[0]["total"], progress["total"]) << seen[i].first;
    }
    // The end is told with the job already off the list, so a page that asks next sees none.
    const Json finished = {{"id", 1}, {"name", "Генплан"}, {"path", path.string()}, {"ok", true}};
    EXPECT_EQ(seen.back().first, "convert-finished " + finished.dump());
    EXPECT_EQ(seen.back().second, Json::array());
}

TEST(ConversionJob, AFailedJobTellsItsErrorWhenItFinishes) {
    TempDataHome home;
    std::vector<std::string> events;
    std::mutex mutex;
    auto sink = std::make_shared<WatchingSink>();
    sink->on_event = [&](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        if (event == "convert-finished") events.push_back(payload);
    };
    CommandLayer layer{AppHandle{sink}};
    register_convert_pdf(layer);
    const auto pdf = text_only_pdf(home);
    auto call = call_and_wait(layer, Json{{"path", pdf}});
    ASSERT_FALSE(call.outcome);
    std::lock_guard lock(mutex);
    // A failed job's finish has `ok` false and carries the same error text as the reply.
    EXPECT_EQ(events, std::vector<std::string>{Json({{"id", 1}, {"name", "Генплан"}, {"path", pdf}, {"ok", false},
                                                     {"error", not_found}})
                                                   .dump()});
}

TEST(ConversionJob, AMapInStripsIsMadeFromTheLargestAndTheEndTellsHowManyThereWere) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    // The strips are 27000, 30000 and 24000 pixels. The largest stands in the middle, so taking
    // the first or the last picture would give the wrong height. The 30 × 10 logo is too small to
    // be counted among the large ones.
    pdf.add_raw_image(300, 90, "/DeviceGray", std::string(300 * 90, '\x30'));
    pdf.add_raw_image(300, 100, "/DeviceGray", std::string(300 * 100, '\x30'));
    pdf.add_raw_image(300, 80, "/DeviceGray", std::string(300 * 80, '\x30'));
    pdf.add_raw_image(30, 10, "/DeviceGray", std::string(30 * 10, '\x30'));  // a logo
    const auto path = home.root() / testing::utf8_path("Генплан.pdf");
    pdf.save(path);

    auto converted = run_conversion(AppHandle{}, path.string());
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->large_pictures, 3u);
    EXPECT_EQ(converted->meta.height, 100u);

    std::mutex mutex;
    std::vector<Json> finished;
    auto sink = std::make_shared<WatchingSink>();
    sink->on_event = [&](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        if (event == "convert-finished") finished.push_back(Json::parse(payload));
    };
    CommandLayer layer{AppHandle{sink}};
    register_convert_pdf(layer);
    ASSERT_TRUE(call_and_wait(layer, Json{{"path", path.string()}}).outcome);
    std::lock_guard lock(mutex);
    ASSERT_EQ(finished.size(), 1u);
    // The count travels with the finish event. For a PDF with a single picture the key is left
    // out, as the exact text expected in the listing test shows.
    EXPECT_EQ(finished[0]["large_pictures"], 3);
}

TEST(ConversionJob, CancelAllStopsRunningJobsAndWaitingEndsWhenTheyHaveCleanedUp) {
    TempDataHome home;
    const auto pdf = small_map_pdf(home, "Генплан.pdf");
    // Events are delivered on the job's thread: the job is held at its tiles
    // stage, its map folder begun, until the test has cancelled it.
    std::promise<void> tiling;
    std::promise<void> cancelled;
    auto go_on = cancelled.get_future().share();
    // Touched only inside the callback, which runs on the job's thread, so it needs no lock. Once
    // it is set, later events pass straight through and `tiling` is not set twice.
    bool held = false;
    auto sink = std::make_shared<WatchingSink>();
    sink->on_event = [&](std::string_view event, const std::string& payload) {
        // The payload is parsed only for stage events, thanks to the order of the conditions.
        if (held || event != "convert-stage" || Json::parse(payload)["stage"] != "Нарезка тайлов…") return;
        held = true;
        tiling.set_value();
        go_on.wait();
    };
    CommandLayer layer{AppHandle{sink}};
    auto jobs = make_conversion_jobs();
    register_convert_pdf(layer, jobs);

    std::promise<CallOutcome> replied;
    layer.dispatch("convert_pdf", Json{{"path", pdf.string()}},
                   [&replied](CallOutcome outcome) { replied.set_value(std::move(outcome)); });
    // A job counts as unfinished as soon as `dispatch` returns, whether or not it has started.
    EXPECT_EQ(jobs->unfinished(), 1u);
    tiling.get_future().wait();
    // The job is held inside its event, so this wait has to run out and report false.
    EXPECT_FALSE(jobs->wait_until_finished(std::chrono::milliseconds(50)));
    EXPECT_EQ(map_folders(home).size(), 1u);

    // Cancelled before it is let go. The other way round, the job could finish its tiles before
    // seeing the flag, and the test would pass or fail by chance.
    jobs->cancel_all();
    cancelled.set_value();
    // The long limit is there only for a job that hangs; the wait ends as soon as the job does.
    EXPECT_TRUE(jobs->wait_until_finished(std::chrono::minutes(2)));
    EXPECT_EQ(jobs->unfinished(), 0u);
    // The wait ends only after the clean-up, so the folder must already be gone without any
    // further pause.
    EXPECT_TRUE(map_folders(home).empty());
    auto outcome = replied.get_future().get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Json("Конвертация отменена"));
}

}  // namespace
}  // namespace plexora
