#include "export/region_export.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "export/map_georeference.hpp"
#include "export/png_writer.hpp"
#include "export/world_file.hpp"
#include "pdf/jpeg_decoder.hpp"
#include "platform/platform.hpp"
#include "tiler/jpeg_encoder.hpp"
#include "tiler/parallel.hpp"

namespace plexora {

namespace {

// Tiles are small JPEGs; anything larger is not one of ours.
constexpr std::uint64_t max_tile_bytes = 8 * 1024 * 1024;

std::string lower_case(std::string text) {
    for (auto& letter : text) letter = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    return text;
}

// "1 000 000": digits in groups of three, as Russian texts write numbers.
std::string grouped(std::uint64_t number) {
    const auto digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ' ';
        text += digits[i];
    }
    return text;
}

ExportFailure failure(std::string message) { return ExportFailure{false, std::move(message)}; }

// One band of tile rows across the tile columns the region touches: each
// tile is decoded straight into its place.
struct Band {
    std::uint32_t first_column = 0;
    std::uint32_t columns = 0;
    std::uint32_t width = 0;  // pixels of those columns, the map's right edge included
    std::size_t stride = 0;
    std::vector<std::uint8_t> samples;
};

// Takes the rows of one tile into its place in the band, and refuses a tile
// that is not the size and form its place in the pyramid says.
class TileInBand final : public RowSink {
public:
    TileInBand(std::uint8_t* top_left, std::size_t stride, PictureShape expected)
        : next_row_(top_left), stride_(stride), expected_(expected) {}

    Status begin(const PictureShape& shape) override {
        if (shape != expected_) {
            return fail("размер " + std::to_string(shape.width) + " × " + std::to_string(shape.height) +
                        " вместо " + std::to_string(expected_.width) + " × " + std::to_string(expected_.height));
        }
        return {};
    }
    Room room() override {
        // One row at a time: the band's rows are further apart than a tile's.
        return Room{row_buffer_.data(), rows_left()};
    }
    Status commit(std::uint32_t count) override {
        for (std::uint32_t k = 0; k < count; ++k) {
            std::copy_n(row_buffer_.data() + std::size_t{k} * expected_.row_bytes(), expected_.row_bytes(), next_row_);
            next_row_ += stride_;
        }
        done_ += count;
        return {};
    }
    std::uint32_t rows_done() const { return done_; }

    Status prepare() {
        try {
            row_buffer_.resize(expected_.row_bytes() * expected_.height);
        } catch (const std::bad_alloc&) {
            return fail("недостаточно памяти");
        }
        return {};
    }

private:
    std::uint32_t rows_left() const { return expected_.height - done_; }

    std::uint8_t* next_row_;
    std::size_t stride_;
    PictureShape expected_;
    std::uint32_t done_ = 0;
    std::vector<std::uint8_t> row_buffer_;
};

std::string tile_name(std::uint32_t level, std::uint32_t column, std::uint32_t row) {
    return "tiles/" + std::to_string(level) + "/" + std::to_string(column) + "_" + std::to_string(row) + ".jpg";
}

// Decodes the tile at (column, row) of the full level into the band; the
// failure names the tile.
Status decode_tile(const MapMeta& map, const std::filesystem::path& map_folder, Band& band, std::uint32_t column,
                   std::uint32_t row) {
    const auto name = tile_name(map.max_level, column, row);
    auto bytes = platform::read_regular_file_below(map_folder, platform::path_from_utf8(name), max_tile_bytes);
    if (!bytes) return fail("Не удалось прочитать тайл карты " + name + ": " + bytes.error());

    const std::uint32_t left = column * map.tile_size;
    const std::uint32_t top = row * map.tile_size;
    const PictureShape shape{std::min(map.tile_size, map.width - left), std::min(map.tile_size, map.height - top),
                             PixelForm::rgb};
    TileInBand sink(band.samples.data() + std::size_t{left - band.first_column * map.tile_size} * 3, band.stride,
                    shape);
    if (auto ready = sink.prepare(); !ready) return fail("Тайл карты " + name + ": " + ready.error());
    JpegRowDecoder decoder(sink);
    decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    decoder.end_of_data();
    if (decoder.sink_failure()) return fail("Тайл карты " + name + " не подходит к карте: " + *decoder.sink_failure());
    if (decoder.damage()) return fail("Тайл карты " + name + " повреждён: " + decoder.damage()->detail);
    if (!decoder.complete() || sink.rows_done() != shape.height) return fail("Тайл карты " + name + " повреждён");
    return {};
}

// Every tile of one tile row that the region touches, on every core.
Status decode_band(const MapMeta& map, const std::filesystem::path& map_folder, Band& band, std::uint32_t row) {
    std::vector<std::string> failures(band.columns);
    run_in_parallel(band.columns, [&](std::size_t index, unsigned) {
        auto decoded = decode_tile(map, map_folder, band, band.first_column + static_cast<std::uint32_t>(index), row);
        if (!decoded) failures[index] = decoded.error();
    });
    for (auto& text : failures) {
        if (!text.empty()) return fail(std::move(text));
    }
    return {};
}

// The picture's encoder, whichever the format.
class RowWriter {
public:
    explicit RowWriter(ExportFormat format) : format_(format) {}

    Status begin(std::uint32_t width, std::uint32_t height, std::function<Status(std::string_view)> out) {
        if (format_ == ExportFormat::png) return png_.begin(width, height, std::move(out));
        return jpeg_.begin(width, height, export_jpeg_quality, std::move(out));
    }
    Status write_rows(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
        if (format_ == ExportFormat::png) return png_.write_rows(rows, stride, count);
        return jpeg_.write_rows(rows, stride, count);
    }
    Status finish() { return format_ == ExportFormat::png ? png_.finish() : jpeg_.finish(); }

private:
    ExportFormat format_;
    PngRowWriter png_;
    JpegRowEncoder jpeg_;
};

std::string write_failure_text(const std::filesystem::path& output, const std::string& reason) {
    return "Не удалось записать файл «" + platform::utf8_from_path(output.filename()) + "»: " + reason;
}

}  // namespace

std::optional<ExportFormat> export_format_for(const std::filesystem::path& output) {
    const auto extension = lower_case(platform::utf8_from_path(output.extension()));
    if (extension == ".png") return ExportFormat::png;
    if (extension == ".jpg" || extension == ".jpeg") return ExportFormat::jpeg;
    return std::nullopt;
}

Status check_export_region(const MapRegion& region, std::uint32_t map_width, std::uint32_t map_height) {
    if (region.width == 0 || region.height == 0) return fail("Область пуста: ширина и высота должны быть больше нуля");
    if (std::uint64_t{region.x} + region.width > map_width || std::uint64_t{region.y} + region.height > map_height) {
        return fail("Область выходит за пределы карты: карта " + grouped(map_width) + " × " + grouped(map_height) +
                    " пикселей");
    }
    if (region.width > max_export_side || region.height > max_export_side ||
        std::uint64_t{region.width} * region.height > max_export_pixels) {
        return fail("Область слишком велика: не больше " + grouped(max_export_side) + " пикселей по стороне и " +
                    grouped(max_export_pixels) + " пикселей всего");
    }
    return {};
}

std::expected<ExportedFiles, ExportFailure> export_map_region(const MapMeta& map,
                                                              const std::filesystem::path& map_folder,
                                                              const MapRegion& region,
                                                              const std::filesystem::path& output,
                                                              const RegionExportOptions& options) {
    const auto format = export_format_for(output);
    if (!format) return std::unexpected(failure("Сохранить область можно только в PNG (.png) или JPEG (.jpg, .jpeg)"));
    if (map.tile_size == 0) return std::unexpected(failure("У карты нет тайлов"));
    if (auto fits = check_export_region(region, map.width, map.height); !fits) {
        return std::unexpected(failure(fits.error()));
    }
    auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };

    const std::uint32_t tile = map.tile_size;
    Band band;
    band.first_column = region.x / tile;
    const std::uint32_t last_column = (region.x + region.width - 1) / tile;
    band.columns = last_column - band.first_column + 1;
    band.width = std::min(map.width, (last_column + 1) * tile) - band.first_column * tile;
    band.stride = std::size_t{band.width} * 3;
    try {
        band.samples.resize(band.stride * tile);
    } catch (const std::bad_alloc&) {
        return std::unexpected(failure("Недостаточно памяти для экспорта области"));
    }

    auto picture = platform::FileReplacement::create(output);
    if (!picture) return std::unexpected(failure(write_failure_text(output, picture.error())));
    RowWriter writer(*format);
    auto out = [&picture](std::string_view bytes) { return picture->write(bytes); };
    if (auto begun = writer.begin(region.width, region.height, out); !begun) {
        return std::unexpected(failure(write_failure_text(output, begun.error())));
    }

    const std::uint32_t first_row = region.y / tile;
    const std::uint32_t last_row = (region.y + region.height - 1) / tile;
    const std::size_t offset = std::size_t{region.x - band.first_column * tile} * 3;
    std::uint32_t written = 0;
    for (std::uint32_t row = first_row; row <= last_row; ++row) {
        if (cancelled()) return std::unexpected(ExportFailure{true, std::string(export_cancelled_text)});
        if (auto decoded = decode_band(map, map_folder, band, row); !decoded) {
            return std::unexpected(failure(decoded.error()));
        }
        const std::uint32_t top = std::max(region.y, row * tile);
        const std::uint32_t bottom = std::min(region.y + region.height, (row + 1) * tile);
        const std::uint8_t* rows = band.samples.data() + (top - row * tile) * band.stride + offset;
        if (auto put = writer.write_rows(rows, band.stride, bottom - top); !put) {
            return std::unexpected(failure(write_failure_text(output, put.error())));
        }
        written += bottom - top;
        if (options.progress) options.progress(written, region.height);
    }
    if (cancelled()) return std::unexpected(ExportFailure{true, std::string(export_cancelled_text)});
    if (auto finished = writer.finish(); !finished) {
        return std::unexpected(failure(write_failure_text(output, finished.error())));
    }

    ExportedFiles files{output, std::nullopt, std::nullopt};
    // The places beside the picture are written whole before the picture
    // takes its name, so a picture never stands without them.
    std::optional<platform::FileReplacement> world, projection;
    if (auto georeference = read_map_georeference(map_folder)) {
        files.world_file = world_file_path(output);
        files.projection_file = std::filesystem::path(output).replace_extension(".prj");
        auto write_beside = [](const std::filesystem::path& path, std::string_view text,
                               std::optional<platform::FileReplacement>& file) -> Status {
            auto made = platform::FileReplacement::create(path);
            if (!made) return fail(write_failure_text(path, made.error()));
            file.emplace(std::move(*made));
            if (auto put = file->write(text); !put) return fail(write_failure_text(path, put.error()));
            return {};
        };
        const auto world_text = world_file_text(georeference->pixel_to_crs, region.x, region.y);
        for (auto status : {write_beside(*files.world_file, world_text, world),
                            write_beside(*files.projection_file, georeference->wkt, projection)}) {
            if (!status) return std::unexpected(failure(status.error()));
        }
    }
    if (cancelled()) return std::unexpected(ExportFailure{true, std::string(export_cancelled_text)});
    for (auto* beside : {&world, &projection}) {
        if (!*beside) continue;
        const auto& path = beside == &world ? *files.world_file : *files.projection_file;
        if (auto committed = (*beside)->commit(); !committed) {
            return std::unexpected(failure(write_failure_text(path, committed.error())));
        }
    }
    if (auto committed = picture->commit(); !committed) {
        return std::unexpected(failure(write_failure_text(output, committed.error())));
    }
    return files;
}

}  // namespace plexora
