#pragma once
// The image streams of one loaded PDF, judged the way map extraction judges
// them: which ones can become candidates, how large they are, and their
// decoded pixels on request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture/map_raster.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"
#include "platform/platform.hpp"

class QPDF;

namespace plexora {

inline constexpr std::string_view open_failure_prefix = "Не удалось открыть PDF: ";

// What the user can do about a PDF that cannot be read, by what is wrong with it.
inline constexpr std::string_view damaged_pdf_advice =
    "файл повреждён или загружен не полностью — скачайте его заново";
inline constexpr std::string_view locked_pdf_advice =
    "PDF защищён паролем — откройте его в программе для PDF, сохраните копию без пароля и добавьте её";
inline constexpr std::string_view not_a_pdf_advice =
    "это не PDF, а файл другого вида с расширением .pdf — выберите PDF карты";

// One stream whose Subtype is Image, as far as it can be judged without
// decoding its pixels.
struct PdfImage {
    std::uint32_t object = 0;
    std::uint16_t generation = 0;
    std::vector<std::string> filters;        // the filter chain, abbreviations expanded
    std::optional<std::string> colour_space;  // e.g. "Indexed(DeviceRGB,255)", when understood
    std::optional<std::uint32_t> bits;        // BitsPerComponent as the dictionary gives it
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<PixelForm> form;
    // Why the image can never be the map; empty while it may still be one.
    std::string passed_over;

    std::uint64_t area() const { return std::uint64_t{width.value_or(0)} * height.value_or(0); }
};

class PdfImageSet {
public:
    // Loads the document from `file`, which qpdf goes on reading as it needs
    // to for as long as the set lives. Every image is judged by its
    // dictionary, its header and its stored length; no image data is
    // decoded yet. Allocations sized from the file are asked of `room`
    // first. The error is "Не удалось открыть PDF: " with the reason.
    static Result<PdfImageSet> open(platform::ReadableFile& file, MemoryRoom room = {});
    // The same, opening the file at the UTF-8 `path` itself.
    static Result<PdfImageSet> open(const std::string& path, MemoryRoom room = {});

    PdfImageSet(PdfImageSet&&) noexcept;
    PdfImageSet& operator=(PdfImageSet&&) noexcept;
    ~PdfImageSet();

    // In ascending (object, generation) order.
    const std::vector<PdfImage>& images() const { return images_; }

    // Streams the picture of an image that has not been passed over into
    // `sink`, row by row as the data is read: nullopt once every row is
    // delivered, else why the data cannot give the picture (a damaged JPEG,
    // data too short or far too long), found wherever it shows. The error is
    // the sink's own failure, or a user text for a picture that needs more
    // memory than there is.
    Result<std::optional<std::string>> stream(std::size_t index, RowSink& sink);

    // The same judgement as stream without keeping the picture, bounded: a
    // large picture is judged by its beginning and by what its data could
    // hold at most, never decoded whole. nullopt when the image would become
    // a candidate, else the reason it would not.
    std::optional<std::string> check(std::size_t index);

    // The loaded document, for reading its pages.
    QPDF& document();

    // qpdf's first complaint while loading when the file had to be repaired to
    // be read at all (a cut download loses its cross-reference table and the
    // end of its data); nullopt for an intact file.
    const std::optional<std::string>& damage() const;

private:
    struct Document;
    PdfImageSet(std::unique_ptr<Document> document, std::vector<PdfImage> images);
    static Result<PdfImageSet> load(std::unique_ptr<Document> document, platform::ReadableFile& file, MemoryRoom room);

    std::unique_ptr<Document> document_;
    std::vector<PdfImage> images_;
};

}  // namespace plexora
