// The streaming conversion against checksums of every tile and thumb.jpg
// taken from the whole-picture pipeline before it streamed: the same bytes
// for every size, form and kind of source.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <mutex>

#include "catalogue/catalogue.hpp"
#include "conversion/conversion_job.hpp"
#include "pdf_fixtures.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"
#include "tiler/pyramid.hpp"

namespace plexora {
namespace {

// The record a conversion added, or why there is none.
Result<MapMeta> meta_of(Result<ConvertedMap> converted) {
    if (!converted) return fail(converted.error());
    return converted->meta;
}


using testing::PdfBuilder;
using testing::TempDataHome;

using testing::RecordingSink;

enum class Source { jpeg, raw, flate };

// Samples with edges and gradients, so that every resampling tap matters.
std::string pattern(std::uint32_t width, std::uint32_t height, unsigned channels) {
    std::string samples(std::size_t{width} * height * channels, '\0');
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                samples[i++] = static_cast<char>(((x * 7 + y * 13 + c * 50) ^ (x * y / 5)) & 0xff);
    return samples;
}

std::filesystem::path make_pdf(const std::filesystem::path& folder, std::uint32_t width, std::uint32_t height,
                               PixelForm form, Source source) {
    PdfBuilder pdf;
    const unsigned channels = samples_per_pixel(form);
    const std::string space = form == PixelForm::grey ? "/DeviceGray" : "/DeviceRGB";
    if (source == Source::jpeg) {
        auto kind = form == PixelForm::grey ? testing::JpegKind::grey : testing::JpegKind::rgb;
        pdf.add_jpeg_image(testing::make_jpeg(width, height, kind, std::vector<std::uint8_t>(channels, 90), false, true));
    } else if (source == Source::raw) {
        pdf.add_raw_image(width, height, space, pattern(width, height, channels));
    } else {
        pdf.add_raw_image(width, height, space, testing::deflate(pattern(width, height, channels)),
                          "/Filter /FlateDecode");
    }
    const auto path = folder / "map.pdf";
    pdf.save(path);
    return path;
}

// FNV-1a over every file below the folder: its relative path, then its bytes.
std::uint64_t checksum_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = testing::read_text(entry.path());
    }
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&](const std::string& bytes) {
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0xffu) * 1099511628211ull;
    };
    for (const auto& [name, bytes] : files) {
        add(name);
        add(bytes);
    }
    return hash;
}

struct Case {
    std::uint32_t width;
    std::uint32_t height;
    PixelForm form;
    Source source;
    std::uint64_t checksum;
};

std::string label(const Case& c) {
    const char* kinds[] = {"jpeg", "raw", "flate"};
    return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.form == PixelForm::grey ? " grey " : " rgb ") +
           kinds[static_cast<int>(c.source)];
}

// Taken from the pipeline that decoded the whole picture, then wrote the
// thumbnail and the pyramid from it.
const std::vector<Case> cases = {
#include "streaming_checksums.inc"
};

TEST(StreamingConversion, TilesAndThumbnailKeepTheirBytes) {
    for (const auto& c : cases) {
        TempDataHome home;
        const auto pdf = make_pdf(home.root(), c.width, c.height, c.form, c.source);
        auto events = std::make_shared<RecordingSink>();
        auto meta = meta_of(run_conversion(AppHandle(events), pdf.string()));
        ASSERT_TRUE(meta) << label(c) << ": " << meta.error();
        EXPECT_EQ(checksum_of(home.data_folder() / "maps" / meta->id), c.checksum) << label(c);
        EXPECT_EQ(meta->tile_count, plan_tile_pyramid(c.width, c.height, TILE_SIZE).tile_count) << label(c);
        // Progress: after every 64th tile and after the last, then once more.
        std::vector<std::uint32_t> done;
        for (const auto& [name, payload] : events->events)
            if (name == "convert-progress") done.push_back(Json::parse(payload)["done"].get<std::uint32_t>());
        std::vector<std::uint32_t> expected;
        for (std::uint32_t n = 1; n <= meta->tile_count; ++n)
            if (n % PROGRESS_EVERY == 0 || n == meta->tile_count) expected.push_back(n);
        expected.push_back(meta->tile_count);
        EXPECT_EQ(done, expected) << label(c);
    }
}

std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// The larger JPEG's header is whole, so it is tried first; its data breaks
// after several bands of tiles are written. What it wrote must go, and the
// smaller picture must come out exactly as if it had been alone.
TEST(StreamingConversion, AWinnerThatBreaksPartWayGivesWayToTheNextWithNothingLeft) {
    TempDataHome home;
    const std::string jpeg = testing::make_jpeg(1200, 1600, testing::JpegKind::rgb, {10, 20, 30}, false, true);
    PdfBuilder broken;
    broken.add_jpeg_image(jpeg.substr(0, jpeg.size() * 2 / 3));
    broken.add_raw_image(600, 300, "/DeviceGray", pattern(600, 300, 1));
    const auto path = home.root() / "broken.pdf";
    broken.save(path);
    auto events = std::make_shared<RecordingSink>();
    auto meta = meta_of(run_conversion(AppHandle(events), path.string()));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->width, 600u);

    TempDataHome alone_home;
    PdfBuilder alone;
    alone.add_raw_image(600, 300, "/DeviceGray", pattern(600, 300, 1));
    const auto alone_path = alone_home.root() / "alone.pdf";
    alone.save(alone_path);
    auto reference = meta_of(run_conversion(AppHandle(std::make_shared<RecordingSink>()), alone_path.string()));
    ASSERT_TRUE(reference);
    const auto folder = home.data_folder() / "maps" / meta->id;
    const auto reference_folder = alone_home.data_folder() / "maps" / reference->id;
    EXPECT_EQ(files_below(folder), files_below(reference_folder));
    EXPECT_EQ(checksum_of(folder), checksum_of(reference_folder));

    // The tiles stage starts again for the second picture, and the bar
    // ends full: its last events count the second picture's tiles.
    std::vector<std::string> stages;
    std::vector<Json> progress;
    for (const auto& [name, payload] : events->events) {
        if (name == "convert-stage") stages.push_back(Json::parse(payload).get<std::string>());
        if (name == "convert-progress") progress.push_back(Json::parse(payload));
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"Извлечение изображения из PDF…", "Нарезка тайлов…", "Нарезка тайлов…"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["done"], meta->tile_count);
    EXPECT_EQ(progress.back()["total"], meta->tile_count);
}

// Writes past a few kilobytes fail as on a full disk (RLIMIT_FSIZE gives
// EFBIG where a full disk gives ENOSPC). Run in a child process.
// A full disk, made with a file size limit: Windows has no such limit.
#ifndef _WIN32
TEST(StreamingConversion, AFailureOnTheWayLeavesNoMapFolderAndTheCatalogueAsItWas) {
    TempDataHome home;
    const auto data = home.data_folder();
    ASSERT_TRUE(save_catalogue(data, {MapMeta{"kept", "plan", 10, 10, 256, 4, 5, 1}}));
    const std::string catalogue_before = testing::read_text(data / "library.json");
    const auto pdf = make_pdf(home.root(), 2000, 1500, PixelForm::rgb, Source::jpeg);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto meta = meta_of(run_conversion(AppHandle(std::make_shared<RecordingSink>()), pdf.string()));
        const bool expected = !meta && meta.error().starts_with("Не удалось записать файлы карты: ") &&
                              meta.error().ends_with("(os error 27)");
        std::_Exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the conversion did not fail with the write failure";
    EXPECT_FALSE(std::filesystem::exists(data / "maps") && !std::filesystem::is_empty(data / "maps"));
    EXPECT_EQ(testing::read_text(data / "library.json"), catalogue_before);
}
#endif

}  // namespace
}  // namespace plexora
